import type { Progress } from '../api/client';
import { formatBytes, formatDuration, plural } from '../lib/format';
import { useEffect } from 'preact/hooks';
import { announce } from '../lib/announce';
import { STARTUP_WORDS } from '../lib/launch';
import { Spinner } from './bits';

const STAGE_TITLES: Record<Progress['stage'], string> = {
  starting: 'Starting',
  processes: 'Reading the process table',
  'launch agents': `Reading ${STARTUP_WORDS.many}`,
  walking: 'Walking',
  sizing: 'Sizing',
  git: 'Asking git about',
  moving: 'Moving',
};

/** "Walking ~/dev", "Reading the process table": what the command is busy with. */
export function stageText(progress: Progress | null): string {
  if (!progress) return STAGE_TITLES.starting;
  const title = STAGE_TITLES[progress.stage] ?? progress.stage;
  return progress.where ? `${title} ${progress.where}` : title;
}

/** "12,304 folders · 38 artefacts · 14.20 GB", or the items moved while moving. */
export function countsText(progress: Progress | null): string {
  if (!progress) return '';
  if (progress.stage === 'moving') return `${plural(progress.moved, 'item', 'items')} moved`;
  if (progress.stage === 'processes' || progress.stage === 'launch agents' || progress.stage === 'starting') {
    return '';
  }
  return [
    plural(progress.folders, 'folder', 'folders'),
    plural(progress.artifacts, 'artefact', 'artefacts'),
    formatBytes(progress.bytes),
  ].join(' · ');
}

export interface ProgressProps {
  progress: Progress | null;
  elapsedMs: number;
  onCancel: () => void;
  /** One line for the popout; a panel for the Control Deck. */
  compact?: boolean;
  testId: string;
}

/** What a long command is doing now, with its Cancel button. */
export function ProgressView({ progress, elapsedMs, onCancel, compact, testId }: ProgressProps) {
  const counts = countsText(progress);
  // Read out as each stage begins; the counts tick too often to be spoken.
  const stage = progress?.stage ?? 'starting';
  useEffect(() => announce(stageText(progress)), [stage]);
  const elapsed = formatDuration(elapsedMs / 1000);
  return (
    <div class={compact ? 'progress progress-compact' : 'progress panel'} data-testid={testId}>
      <Spinner />
      <div class="progress-text">
        <span class="progress-stage" data-testid={`${testId}-stage`}>
          {stageText(progress)}
        </span>
        {counts && (
          <span class="progress-counts muted" data-testid={`${testId}-counts`}>
            {counts}
          </span>
        )}
        {!compact && elapsedMs > 0 && <span class="muted">{elapsed}</span>}
      </div>
      <button type="button" onClick={onCancel} data-testid={`${testId}-cancel`}>
        Cancel
      </button>
    </div>
  );
}
