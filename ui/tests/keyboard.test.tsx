// @vitest-environment happy-dom
import { type ComponentChild, render } from 'preact';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { ConfirmDialog } from '../src/components/ConfirmDialog';
import { SortableTable } from '../src/components/Table';
import { LiveRegion, Notice } from '../src/components/bits';
import { announce } from '../src/lib/announce';
import { mount, settle } from './render';

let cleanup: (() => void)[] = [];
afterEach(() => {
  for (const fn of cleanup) fn();
  cleanup = [];
});

function show(node: ComponentChild) {
  const view = mount(node);
  cleanup.push(() => view.unmount());
  return view;
}

async function press(target: EventTarget, key: string, more: KeyboardEventInit = {}) {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...more }));
  });
  await settle();
}

interface Row {
  name: string;
}
const ROWS: Row[] = [{ name: 'a' }, { name: 'b' }, { name: 'c' }];

function Chooser({ opened }: { opened: string[] }) {
  const [selected, setSelected] = useState(new Set<string>());
  return (
    <SortableTable<Row, string>
      label="Rows"
      rows={ROWS}
      rowKey={(r) => r.name}
      onOpen={(r) => opened.push(r.name)}
      selection={{ selected, onChange: setSelected }}
      columns={[
        { key: 'name', title: 'Name', render: (r) => r.name },
        {
          key: 'act',
          title: 'Actions',
          titleHidden: true,
          render: (r) => (
            <button type="button" data-row={r.name}>
              Do
            </button>
          ),
        },
      ]}
    />
  );
}

describe('tables', () => {
  it('are one Tab stop: arrows move between rows and through a row, its controls out of the Tab order', async () => {
    const opened: string[] = [];
    const { container } = show(<Chooser opened={opened} />);
    await settle();
    const rows = [...container.querySelectorAll<HTMLElement>('tbody tr')];
    const tabStops = () =>
      [...container.querySelectorAll<HTMLElement>('tbody tr, tbody button, tbody input')]
        .filter((e) => e.tabIndex >= 0)
        .map((e) => e.tagName + (e.dataset['row'] ?? e.textContent));
    expect(tabStops()).toEqual(['TRaDo']);

    const steps: [string, string][] = [
      ['ArrowDown', 'b'],
      ['ArrowDown', 'c'],
      ['ArrowDown', 'c'],
      ['Home', 'a'],
      ['End', 'c'],
      ['ArrowUp', 'b'],
    ];
    rows[0]!.focus();
    for (const [key, expected] of steps) {
      await press(document.activeElement!, key);
      expect(document.activeElement?.textContent, key).toContain(expected);
    }
    // The Tab stop follows the row last visited.
    expect(tabStops()).toEqual(['TRbDo']);

    // Right: the row's checkbox, then its button; Left comes back.
    await press(document.activeElement!, 'ArrowRight');
    expect((document.activeElement as HTMLInputElement).type).toBe('checkbox');
    await press(document.activeElement!, 'ArrowRight');
    expect((document.activeElement as HTMLElement).dataset['row']).toBe('b');
    await press(document.activeElement!, 'ArrowDown');
    expect(document.activeElement).toBe(rows[2]);
    await press(rows[2]!, 'ArrowLeft');
    expect(document.activeElement).toBe(rows[2]);
    await press(rows[2]!, 'Enter');
    expect(opened).toEqual(['c']);
    // An actions column still has a name for screen readers.
    expect(container.querySelector('thead th:last-child')?.textContent).toBe('Actions');
  });
});

describe('confirmation dialogs', () => {
  function ask(log: string[]) {
    return show(
      <ConfirmDialog title="Move it?" confirmLabel="Move" onConfirm={() => log.push('confirm')} onCancel={() => log.push('cancel')}>
        <p>It goes into the vault.</p>
        <input id="dialog-field" />
      </ConfirmDialog>,
    );
  }

  it.each([
    ['the dialog itself', () => document.querySelector<HTMLElement>('[role="dialog"]')!, 'Enter', ['confirm']],
    ['a text field in it', () => document.querySelector<HTMLElement>('#dialog-field')!, 'Enter', ['confirm']],
    ['Cancel', () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')!, 'Enter', []],
    ['anywhere', () => document.querySelector<HTMLElement>('#dialog-field')!, 'Escape', ['cancel']],
  ])('answer %s with the key pressed there', async (_where, target, key, expected) => {
    const log: string[] = [];
    ask(log);
    await settle();
    expect(document.activeElement?.getAttribute('role')).toBe('dialog');
    await press(target(), key as string);
    // A focused button does its own action on Enter (the browser clicks it), never the dialog's.
    expect(log).toEqual(expected);
  });
});

describe('the live region', () => {
  it('is there before anything is said, says notices and repeats what is said again', async () => {
    const region = () => document.querySelector('[data-testid="live-region"]')!;
    function Page({ notice }: { notice: string | null }) {
      return (
        <div>
          <LiveRegion />
          {notice && <Notice>{notice}</Notice>}
        </div>
      );
    }
    const view = show(<Page notice={null} />);
    expect(region().getAttribute('aria-live')).toBe('polite');
    expect(region().textContent).toBe('');

    await act(async () => {
      render(<Page notice="Restored to /x." />, view.container);
    });
    expect(region().textContent?.trim()).toBe('Restored to /x.');

    const before = region().textContent;
    await act(async () => announce('Restored to /x.'));
    expect(region().textContent?.trim()).toBe('Restored to /x.');
    expect(region().textContent).not.toBe(before);
  });
});
