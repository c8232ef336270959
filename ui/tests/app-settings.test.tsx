// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import type { LoginStartState } from '../src/api/client';
import { AppSettings } from '../src/components/AppSettings';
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
