import { describe, expect, it } from 'vitest';
import { applyTheme, readTheme, resolveTheme } from '../src/lib/theme';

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

  it('resolves "system" by the system setting only', () => {
    expect(resolveTheme('system', true)).toBe('light');
    expect(resolveTheme('system', false)).toBe('dark');
    expect(resolveTheme('dark', true)).toBe('dark');
    expect(resolveTheme('light', false)).toBe('light');
  });

  it('marks the root element for the style sheet', () => {
    const root = { dataset: {} as Record<string, string> } as unknown as HTMLElement;
    applyTheme('light', root);
    expect(root.dataset['theme']).toBe('light');
  });
});
