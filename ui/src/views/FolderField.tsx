export const DEFAULT_ROOTS_TEXT =
  'the default project roots (~/dev, ~/Projects, ~/Code, ~/src, ~/workspace, ~/repos, Xcode DerivedData)';

/** Where a scan or measurement looked, for empty states and confirmations. */
export function whereText(folder: string | null | undefined): string {
  return folder && folder.trim() !== '' ? folder : DEFAULT_ROOTS_TEXT;
}

export function FolderField({
  value,
  onInput,
  id,
}: {
  value: string;
  onInput: (value: string) => void;
  id: string;
}) {
  return (
    <label class="folder-field" for={id}>
      <span>Folder</span>
      <input
        id={id}
        type="text"
        spellcheck={false}
        autocomplete="off"
        placeholder="Default project roots (~/dev, ~/Projects, …)"
        value={value}
        onInput={(e) => onInput(e.currentTarget.value)}
      />
    </label>
  );
}
