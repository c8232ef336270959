import { useContext, useState } from 'preact/hooks';
import type { KuvClient } from '../api/client';
import { HomeContext } from '../components/PathText';
import { expandTilde, tildePath } from '../lib/paths';

export const DEFAULT_ROOTS_TEXT =
  'the default project roots (~/dev, ~/Projects, ~/Code, ~/src, ~/workspace, ~/repos, Xcode DerivedData)';

/** Where a scan or measurement looked, for empty states and confirmations. */
export function whereText(folder: string | null | undefined, home: string | null = null): string {
  return folder && folder.trim() !== '' ? tildePath(folder, home) : DEFAULT_ROOTS_TEXT;
}

export interface FolderTarget {
  folder: string;
  setFolder: (value: string) => void;
  error: string | null;
  /**
   * The folder to hand to a command: null for the default project roots, the checked folder
   * ("~" expanded), or undefined when it cannot be scanned (the reason is then shown).
   */
  resolve: () => Promise<string | null | undefined>;
  browse: () => Promise<void>;
  home: string | null;
}

export function useFolderTarget(client: KuvClient): FolderTarget {
  const home = useContext(HomeContext);
  const [folder, setFolderState] = useState('');
  const [error, setError] = useState<string | null>(null);
  const setFolder = (value: string) => {
    setFolderState(value);
    setError(null);
  };
  return {
    folder,
    setFolder,
    error,
    home,
    async resolve() {
      setError(null);
      if (folder.trim() === '') return null;
      let check;
      try {
        check = await client.checkFolder(folder);
      } catch {
        // No shell to ask (a plain browser): expand "~" here and let the command judge.
        return expandTilde(folder, home);
      }
      if (check.error) {
        setError(check.error);
        return undefined;
      }
      return check.path;
    },
    async browse() {
      try {
        const picked = await client.pickFolder(folder.trim() ? expandTilde(folder, home) : home);
        if (picked) setFolder(tildePath(picked, home));
      } catch (e) {
        setError(String((e as Error).message ?? e));
      }
    },
  };
}

export function FolderField({
  target,
  id,
  label = 'Folder',
  placeholder = 'Default project roots (~/dev, ~/Projects, …)',
}: {
  target: FolderTarget;
  id: string;
  label?: string;
  placeholder?: string;
}) {
  return (
    <>
      <label class="folder-field" for={id}>
        <span>{label}</span>
        <input
          id={id}
          type="text"
          spellcheck={false}
          autocomplete="off"
          placeholder={placeholder}
          value={target.folder}
          aria-invalid={target.error ? true : undefined}
          aria-describedby={target.error ? `${id}-error` : undefined}
          onInput={(e) => target.setFolder(e.currentTarget.value)}
        />
      </label>
      <button type="button" onClick={() => void target.browse()}>
        Browse…
      </button>
      {target.error && (
        <p class="field-error" id={`${id}-error`} role="alert">
          {target.error}
        </p>
      )}
    </>
  );
}
