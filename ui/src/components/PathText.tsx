import { createContext } from 'preact';
import { useContext, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { shortenPath, tildePath } from '../lib/paths';
import { CopyButton } from './bits';

/** The user's home folder, once the page has learnt it; paths below it are shown with "~". */
export const HomeContext = createContext<string | null>(null);

/** Where a path must hold to one line of a given width; elsewhere it wraps and shows whole. */
const ONE_LINE = 'td, .row-detail, .bar-label';

let canvas: CanvasRenderingContext2D | null | undefined;

/** The width `text` takes in `font`, from the engine's own text shaping; null when it cannot say. */
function textWidth(text: string, font: string): number | null {
  if (canvas === undefined) {
    try {
      canvas = document.createElement('canvas').getContext('2d');
    } catch {
      canvas = null;
    }
  }
  if (!canvas) return null;
  canvas.font = font;
  const width = canvas.measureText(text).width;
  return Number.isFinite(width) ? width : null;
}

/**
 * A path with "~" for the home folder. In a table cell, a folded row detail or a chart label it
 * keeps to one line: shortened by whole folder names with "…" where they were left out, measured
 * against the width it has and again whenever that width changes. Elsewhere (lists, dialogs) it is
 * shown whole and wraps. The full path shows on hover, and a copy button copies it.
 */
export function PathText({ path, copy = true }: { path: string; copy?: boolean }) {
  const home = useContext(HomeContext);
  const full = tildePath(path, home);
  const box = useRef<HTMLSpanElement>(null);
  const text = useRef<HTMLElement>(null);
  const [oneLine, setOneLine] = useState(false);
  const [shown, setShown] = useState(full);

  useLayoutEffect(() => {
    const element = box.current;
    const code = text.current;
    if (!element || !code) return undefined;
    const fitted = element.closest(ONE_LINE) !== null;
    setOneLine(fitted);
    if (!fitted) {
      setShown(full);
      return undefined;
    }
    const fit = () => {
      const width = element.getBoundingClientRect().width;
      const style = getComputedStyle(code);
      const font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      // Hidden (a view not shown) or nothing to measure with: the whole path, clipped by CSS.
      if (width <= 0 || !style.fontSize || textWidth(full, font) === null) {
        setShown(full);
        return;
      }
      // A pixel to spare: the canvas and the layout may round a sub-pixel differently.
      setShown(shortenPath(full, (candidate) => (textWidth(candidate, font) ?? 0) <= width - 1));
    };
    fit();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    void document.fonts?.ready.then(fit);
    return () => observer.disconnect();
  }, [full]);

  return (
    <span class={oneLine ? 'path path-line' : 'path'} title={path} ref={box}>
      <code class="path-text" ref={text} data-full={full}>
        {oneLine ? shown : full}
      </code>
      {/* The full width as the box's own, so a shortened text never narrows the room it is given. */}
      {oneLine && (
        <span class="path-sizer" aria-hidden="true">
          {full}
        </span>
      )}
      {copy && <CopyButton text={path} label="Copy path" compact />}
    </span>
  );
}
