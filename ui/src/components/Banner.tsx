import { NOT_EMBEDDED_TEXT, setMockEnabled } from '../api/bridge';

/** Shown only outside the desktop shell, where no command can reach the backend. */
export function NotEmbeddedBanner({ mocked }: { mocked: boolean }) {
  return (
    <div class="banner" role="alert">
      <strong>{NOT_EMBEDDED_TEXT}</strong>
      <span>
        {mocked
          ? 'Showing made-up development data.'
          : 'Commands cannot reach the backend from a plain browser.'}
      </span>
      {import.meta.env.DEV && (
        <button
          type="button"
          class="ghost"
          onClick={() => {
            setMockEnabled(!mocked);
            location.reload();
          }}
        >
          {mocked ? 'Turn the development mock off' : 'Use the development mock'}
        </button>
      )}
    </div>
  );
}
