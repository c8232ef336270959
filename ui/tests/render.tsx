import { type ComponentChild, render } from 'preact';
import { act } from 'preact/test-utils';

/** Renders into a fresh container; `settle` lets pending replies and effects run. */
export function mount(node: ComponentChild) {
  const container = document.createElement('div');
  document.body.appendChild(container);
  act(() => {
    render(node, container);
  });
  return {
    container,
    text: () => container.textContent ?? '',
    unmount() {
      act(() => render(null, container));
      container.remove();
    },
  };
}

/**
 * Lets pending replies, renders and effects run: turn after turn of the event loop until the page
 * stops changing. A chain of replies and effects takes as many turns as it needs, however slowly
 * the machine runs them; only the number of turns is bounded, never the time.
 */
export async function settle(): Promise<void> {
  let changed = true;
  const observer = new MutationObserver(() => {
    changed = true;
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  try {
    for (let turn = 0; turn < 200 && (changed || turn < 5); turn++) {
      changed = false;
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      // Mutation records are delivered in a microtask after the change.
      await Promise.resolve();
    }
  } finally {
    observer.disconnect();
  }
}

export async function click(element: Element | null | undefined): Promise<void> {
  if (!element) throw new Error('nothing to click');
  await act(async () => {
    (element as HTMLElement).click();
  });
  await settle();
}

export async function type(input: Element | null | undefined, value: string): Promise<void> {
  if (!input) throw new Error('no input');
  await act(async () => {
    (input as HTMLInputElement).value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function button(root: ParentNode, label: string | RegExp): HTMLButtonElement | undefined {
  return [...root.querySelectorAll('button')].find((b) =>
    typeof label === 'string' ? b.textContent?.trim() === label : label.test(b.textContent ?? ''),
  );
}

export function dialog(): HTMLElement | null {
  return document.querySelector('[role="dialog"]');
}
