import type { ComponentChildren } from 'preact';

/**
 * One view of the Control Deck: its title and toolbar stay in place while the body below them
 * scrolls.
 */
export function ViewFrame({
  id,
  title,
  lead,
  toolbar,
  children,
}: {
  id: string;
  title: string;
  lead?: ComponentChildren;
  toolbar?: ComponentChildren;
  children?: ComponentChildren;
}) {
  return (
    <section class="view" aria-labelledby={`${id}-title`}>
      <header class="view-top">
        <div class="view-header">
          <h1 id={`${id}-title`}>{title}</h1>
          {lead && (
            <p class="lead" title={typeof lead === 'string' ? lead : undefined}>
              {lead}
            </p>
          )}
        </div>
        {toolbar}
      </header>
      <div class="view-body">{children}</div>
    </section>
  );
}
