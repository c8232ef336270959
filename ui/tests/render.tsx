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

export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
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
