import { describe, expect, it } from 'vitest';
import { applyTheme, readTheme } from '../src/lib/theme';

describe('theme choice', () => {
  it('is dark unless light or system was chosen', () => {
    const cases: Array<[string | null, string]> = [
      [null, 'dark'],
      ['dark', 'dark'],
      ['light', 'light'],
      ['system', 'system'],
      ['purple', 'dark'],
    ];
    for (const [stored, expected] of cases) {
      expect(readTheme({ getItem: () => stored })).toBe(expected);
    }
  });

  it('marks the root element for the style sheet', () => {
    const root = { dataset: {} as Record<string, string> } as unknown as HTMLElement;
    applyTheme('light', root);
    expect(root.dataset['theme']).toBe('light');
  });
});
