import { useEffect, useState } from 'preact/hooks';
import type { KuvClient, NotMoved } from '../api/client';
import { PathText } from './PathText';

/**
 * The items the last batch could not move into the vault, each with its reason, over whichever
 * view started it; the next batch replaces the list.
 */
export function NotMovedAlert({ client }: { client: KuvClient }) {
  const [items, setItems] = useState<NotMoved[]>([]);
  useEffect(() => client.onNotMoved(setItems), [client]);
  if (items.length === 0) return null;
  return (
    <div class="not-moved" role="alert">
      <strong>
        {items.length === 1
          ? '1 item was not moved; it is where it was:'
          : `${items.length} items were not moved; they are where they were:`}
      </strong>
      <ul>
        {items.map((item) => (
          <li key={item.path}>
            <PathText path={item.path} copy={false} />: {item.error}
          </li>
        ))}
      </ul>
      <button type="button" class="ghost" onClick={() => setItems([])}>
        Dismiss
      </button>
    </div>
  );
}
