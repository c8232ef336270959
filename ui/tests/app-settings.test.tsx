// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { createClient, type LoginStartState, type WatchSettingsState } from '../src/api/client';
import { AppSettings } from '../src/components/AppSettings';
import { typedNumber } from '../src/components/WatchSettings';
import { fakeBridge } from './fake-bridge';
import { click, mount, settle } from './render';

let cleanup: (() => void)[] = [];
afterEach(() => {
  for (const fn of cleanup) fn();
  cleanup = [];
});

const ENTRY = '/home/u/.config/autostart/com.halvard.kuv.desktop';

/** The shell's setting over a file that exists or not, as the real one reads it back. */
function setting(initial: Partial<LoginStartState>, failSet?: string) {
  let state: LoginStartState = {
    starts_at_login: false,
    entry: ENTRY,
    enabled: false,
    program: null,
    ...initial,
  };
  const sets: boolean[] = [];
  return {
    sets,
    loginStart: {
      get: async () => state,
      set: async (on: boolean) => {
        sets.push(on);
        if (failSet) throw failSet;
        state = on
          ? { starts_at_login: true, entry: ENTRY, enabled: true, program: '/usr/bin/kuv-desktop' }
          : { starts_at_login: false, entry: ENTRY, enabled: false, program: null };
        return state;
      },
    },
  };
}

function show(props: Parameters<typeof AppSettings>[0]) {
  const view = mount(<AppSettings {...props} />);
  cleanup.push(() => view.unmount());
  const box = () => view.container.querySelector<HTMLInputElement>('.login-start input');
  return { ...view, box };
}

describe('App settings', () => {
  it('reads the login entry, switches it on and off, and shows the version', async () => {
    const shell = setting({});
    const view = show({ version: '0.1.0', loginStart: shell.loginStart });
    await settle();
    expect(view.text()).toContain('Start KUV at login');
    expect(view.text()).toContain('KUV 0.1.0');
    expect(view.box()!.checked).toBe(false);
    expect(view.box()!.disabled).toBe(false);

    await click(view.box());
    await settle();
    expect(shell.sets).toEqual([true]);
    expect(view.box()!.checked).toBe(true);

    await click(view.box());
    await settle();
    expect(shell.sets).toEqual([true, false]);
    expect(view.box()!.checked).toBe(false);
  });

  it('says when the entry starts a program that is gone, and shows a failed write', async () => {
    const gone = show({
      loginStart: setting({ enabled: true, program: '/tmp/old-build/kuv-desktop' }).loginStart,
    });
    await settle();
    expect(gone.box()!.checked).toBe(false);
    expect(gone.text()).toContain('starts /tmp/old-build/kuv-desktop, which is missing');

    const failing = show({ loginStart: setting({}, 'cannot write: Permission denied').loginStart });
    await settle();
    await click(failing.box());
    await settle();
    expect(failing.container.querySelector('[role=alert]')?.textContent).toBe(
      'cannot write: Permission denied',
    );
    expect(failing.box()!.checked).toBe(false);
  });

  it('offers no switch outside the desktop app', async () => {
    const view = show({});
    await settle();
    expect(view.box()).toBeNull();
  });
});

/**
 * The tray's watch settings behind the desktop bridge: only the keys sent change, out-of-range
 * values are refused with the shell's own text, and `refuse` makes every write fail.
 */
function watchShell(refuse?: string) {
  let state: WatchSettingsState = {
    login_jobs: true,
    runaways: true,
    runaway_minutes: 5,
    weekly_sludge: false,
    sludge_threshold_gib: 10,
  };
  const fake = fakeBridge({
    shell_watch_settings: () => state,
    shell_set_watch_settings: (changes) => {
      if (refuse) throw refuse;
      const minutes = changes['runaway_minutes'];
      if (minutes !== undefined && !(Number.isInteger(minutes) && (minutes as number) >= 1 && (minutes as number) <= 1440))
        throw "'runaway_minutes' must be a whole number from 1 to 1440.";
      state = { ...state, ...(changes as Partial<WatchSettingsState>) };
      return state;
    },
  });
  const client = createClient(fake.bridge);
  const sets = () => fake.calls.filter((c) => c.cmd === 'shell_set_watch_settings').map((c) => c.args);
  return { fake, sets, watch: { get: client.watchSettings, set: client.setWatchSettings } };
}

function showWatch(shell: ReturnType<typeof watchShell>) {
  const view = mount(<AppSettings watch={shell.watch} />);
  cleanup.push(() => view.unmount());
  const input = (name: string) => view.container.querySelector<HTMLInputElement>(`.watch-settings input[name=${name}]`)!;
  /** Types into a number field and commits it, as leaving the field does. */
  const commit = async (name: string, value: string) => {
    await act(async () => {
      input(name).value = value;
      input(name).dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
  };
  const alert = () => view.container.querySelector('.watch-settings [role=alert]')?.textContent ?? null;
  return { ...view, input, commit, alert };
}

describe('Alert settings', () => {
  it('reads the settings and sends each change alone, showing what the shell answers', async () => {
    const shell = watchShell();
    const view = showWatch(shell);
    await settle();
    expect(view.text()).toContain('Alerts');
    expect(view.input('login_jobs').checked).toBe(true);
    expect(view.input('runaways').checked).toBe(true);
    expect(view.input('runaway_minutes').value).toBe('5');
    expect(view.input('weekly_sludge').checked).toBe(false);
    // The threshold means nothing while the weekly word is off.
    expect(view.input('sludge_threshold_gib').disabled).toBe(true);

    await click(view.input('login_jobs'));
    await click(view.input('weekly_sludge'));
    expect(view.input('sludge_threshold_gib').disabled).toBe(false);
    await view.commit('sludge_threshold_gib', '2.5');
    await view.commit('runaway_minutes', '15');
    // Committing the value in force sends nothing.
    await view.commit('runaway_minutes', '15');
    await click(view.input('runaways'));

    expect(shell.sets()).toEqual([
      { login_jobs: false },
      { weekly_sludge: true },
      { sludge_threshold_gib: 2.5 },
      { runaway_minutes: 15 },
      { runaways: false },
    ]);
    expect(view.input('login_jobs').checked).toBe(false);
    expect(view.input('runaways').checked).toBe(false);
    expect(view.input('runaway_minutes').disabled).toBe(true);
    expect(view.input('runaway_minutes').value).toBe('15');
    expect(view.input('sludge_threshold_gib').value).toBe('2.5');
    expect(view.alert()).toBeNull();
  });

  it('refuses a number out of range before asking, and puts back the value in force', async () => {
    const shell = watchShell();
    const view = showWatch(shell);
    await settle();
    for (const typed of ['0', '1441', '2.5', '', 'abc']) {
      await view.commit('runaway_minutes', typed);
      expect(view.alert()).toBe('Runaway minutes must be a whole number from 1 to 1440.');
      expect(view.input('runaway_minutes').value).toBe('5');
    }
    await click(view.input('weekly_sludge'));
    await view.commit('sludge_threshold_gib', '0.05');
    expect(view.alert()).toBe('The sludge threshold must be a number of GiB from 0.1 to 100000.');
    expect(view.input('sludge_threshold_gib').value).toBe('10');
    expect(shell.sets()).toEqual([{ weekly_sludge: true }]);

    // A good value afterwards clears the refusal.
    await view.commit('runaway_minutes', '1440');
    expect(view.alert()).toBeNull();
    expect(shell.sets().at(-1)).toEqual({ runaway_minutes: 1440 });
  });

  it('shows a failed write and keeps the control as it was; shows why the settings cannot be read', async () => {
    const failing = showWatch(watchShell('cannot write desktop.ini: Permission denied'));
    await settle();
    await click(failing.input('login_jobs'));
    expect(failing.alert()).toBe('cannot write desktop.ini: Permission denied');
    expect(failing.input('login_jobs').checked).toBe(true);
    expect(failing.input('login_jobs').disabled).toBe(false);

    const client = createClient(fakeBridge({}).bridge);
    const unread = mount(<AppSettings watch={{ get: client.watchSettings, set: client.setWatchSettings }} />);
    cleanup.push(() => unread.unmount());
    await settle();
    expect(unread.text()).toContain('command shell_watch_settings not found');
    expect(unread.container.querySelector('.watch-settings input')).toBeNull();
  });

  it('offers no alert settings outside the desktop app', async () => {
    const view = show({});
    await settle();
    expect(view.container.querySelector('.watch-settings')).toBeNull();
  });

  it.each([
    ['runaway_minutes', '1', 1],
    ['runaway_minutes', ' 60 ', 60],
    ['runaway_minutes', '1e3', 1000],
    ['runaway_minutes', '0', null],
    ['runaway_minutes', '-5', null],
    ['runaway_minutes', '7.5', null],
    ['sludge_threshold_gib', '0.1', 0.1],
    ['sludge_threshold_gib', '100000', 100000],
    ['sludge_threshold_gib', '100000.5', null],
    ['sludge_threshold_gib', 'Infinity', null],
    ['sludge_threshold_gib', ' ', null],
  ] as const)('takes %s typed as %j as %j', (key, typed, expected) => {
    expect(typedNumber(key, typed)).toBe(expected);
  });
});
