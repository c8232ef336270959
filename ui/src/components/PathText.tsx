import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { splitForEllipsis, tildePath } from '../lib/paths';
import { CopyButton } from './bits';

/** The user's home folder, once the page has learnt it; paths below it are shown with "~". */
export const HomeContext = createContext<string | null>(null);

/**
 * A path with "~" for the home folder, cut in the middle when the column is narrow (the last
 * components stay visible). The full path shows on hover, selects as one piece of text, and has
 * a copy button.
 */
export function PathText({ path, copy = true }: { path: string; copy?: boolean }) {
  const home = useContext(HomeContext);
  const shown = tildePath(path, home);
  const { head, tail } = splitForEllipsis(shown);
  return (
    <span class="path" title={path}>
      <code class="path-text">
        {head && <span class="path-head">{head}</span>}
        <span class="path-tail">{tail}</span>
      </code>
      {copy && <CopyButton text={path} label="Copy path" compact />}
    </span>
  );
}
