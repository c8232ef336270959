import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { announce, announcements } from '../lib/announce';
import { exactBytes, formatBytes, formatMb } from '../lib/format';
import { useStore } from '../lib/store';

/** A size in human units with the exact byte count on hover. */
export function Size({ bytes }: { bytes: number | null | undefined }) {
  return (
    <span class="num" title={exactBytes(bytes)}>
      {formatBytes(bytes)}
    </span>
  );
}

/** A figure the backend gives in MB already (resident memory). */
export function Mb({ mb }: { mb: number | null | undefined }) {
  return <span class="num">{formatMb(mb)}</span>;
}

/** The backend's own error text, shown as it stands. */
export function ErrorText({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p class="error" role="alert">
      {text}
    </p>
  );
}

/** A notice of what just happened; the live region reads it out. */
export function Notice({ children }: { children: ComponentChildren }) {
  const box = useRef<HTMLParagraphElement>(null);
  const said = useRef('');
  useEffect(() => {
    const text = box.current?.textContent ?? '';
    if (text !== said.current) announce(text);
    said.current = text;
  });
  return (
    <p class="notice" ref={box}>
      {children}
    </p>
  );
}

/** An empty result that says what was checked. */
export function Empty({ children }: { children: ComponentChildren }) {
  return <div class="empty">{children}</div>;
}

export function Badge({ kind, children }: { kind: string; children: ComponentChildren }) {
  return <span class={`badge badge-${kind}`}>{children}</span>;
}

export function Spinner() {
  return <span class="spinner" aria-hidden="true" />;
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // The embedded engine may refuse the async clipboard; fall back to a selection copy.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  if (!ok) throw new Error('copy refused');
}

/** Two overlapping sheets, drawn rather than taken from a font that may lack the character. */
function CopyGlyph() {
  return (
    <svg viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.5">
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5v-1a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h1" />
    </svg>
  );
}

/** A copy button; `compact` shows an icon that appears on hover or focus of its row. */
export function CopyButton({
  text,
  label = 'Copy',
  compact = false,
}: {
  text: string;
  label?: string;
  compact?: boolean;
}) {
  const [state, setState] = useState<'idle' | 'done' | 'failed'>('idle');
  const said = state === 'done' ? 'Copied' : state === 'failed' ? 'Copy failed' : label;
  return (
    <button
      type="button"
      class={compact ? 'copy-icon' : undefined}
      aria-label={compact ? said : undefined}
      title={compact ? said : undefined}
      onClick={(event) => {
        event.stopPropagation();
        copyText(text).then(
          () => setState('done'),
          () => setState('failed'),
        );
        setTimeout(() => setState('idle'), 2000);
      }}
    >
      {compact ? state === 'done' ? '✓' : <CopyGlyph /> : said}
    </button>
  );
}

/** The page's live region: what `announce` says, in a visually hidden polite status. */
export function LiveRegion() {
  const { text, serial } = useStore(announcements);
  // Alternating a trailing no-break space makes a repeated message a change the reader hears.
  return (
    <div class="visually-hidden" role="status" aria-live="polite" data-testid="live-region">
      {text ? `${text}${serial % 2 ? '' : '\u00a0'}` : ''}
    </div>
  );
}
