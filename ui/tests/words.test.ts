import { describe, expect, it } from 'vitest';
import { recommendationText } from '../src/views/Inspector';

describe("the Inspector's recommendations in the pages' own words", () => {
  it.each([
    [
      'Quarantine 1 detected cache file(s) into APFS rollback vault (12.5 MB reclaimable).',
      'Move its cache folder (12.5 MiB) into the vault, from where it can be restored.',
    ],
    [
      'Quarantine 3 detected cache file(s) into APFS rollback vault (0.0 MB reclaimable).',
      'Move its 3 cache folders (0.0 MiB) into the vault, from where they can be restored.',
    ],
    [
      'Send gentle pause (SIGSTOP) to throttle 1 child worker(s) without killing state.',
      'Pause its child process to stop its work for now without losing its state.',
    ],
    [
      'Send gentle pause (SIGSTOP) to throttle 4 child worker(s) without killing state.',
      'Pause its 4 child processes to stop their work for now without losing their state.',
    ],
    [
      'Graceful SIGTERM triage with zero permanent deletion guarantee.',
      'Ask it to close: a polite request it can answer by saving its work; nothing is deleted.',
    ],
    // A sentence the pages do not know stays as the backend wrote it.
    ['Something new the backend says.', 'Something new the backend says.'],
  ])('%s reads %s', (backend, shown) => {
    expect(recommendationText(backend)).toBe(shown);
  });
});
