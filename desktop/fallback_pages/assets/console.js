// A plain console over window.__KUV__: one row per command, with editable JSON arguments.
'use strict';
(function () {
  const COMMANDS = [
    ['kuv_scan', {}], ['kuv_sweep', {}], ['close_popout', {}], ['open_dashboard', {}],
    ['kuv_chill_procs', {}], ['kuv_trim_memory', {}], ['kuv_sweep_sludge', { targetDir: null }],
    ['kuv_thaw_process', { pid: 0 }], ['kuv_get_gui_apps', {}], ['kuv_activate_app', { pid: 0 }],
    ['kuv_chill_process', { pid: 0, freezeOnly: true }], ['kuv_measure_sludge', { targetDir: null }],
    ['kuv_quarantine_list', {}], ['kuv_inspect_process', { pid: 1 }], ['kuv_get_memory_stats', {}],
    ['kuv_quarantine_caches', { paths: [] }], ['kuv_quarantine_restore', { id: '' }],
    ['kuv_quarantine_security', {}], ['kuv_get_quarantine_path', {}],
    ['kuv_get_active_processes', {}],
  ];

  function run(cmd, argsText, out) {
    let args;
    try {
      args = JSON.parse(argsText || '{}');
    } catch (e) {
      out.className = 'error';
      out.textContent = 'arguments are not JSON: ' + e.message;
      return;
    }
    out.className = '';
    out.textContent = '…';
    window.__KUV__.invoke(cmd, args).then(
      (value) => { out.textContent = JSON.stringify(value, null, 2); },
      (error) => { out.className = 'error'; out.textContent = String(error); });
  }

  const root = document.getElementById('console');
  if (!window.__KUV__) {
    root.textContent = 'The bridge to KUV is not available on this page.';
    return;
  }
  for (const [cmd, args] of COMMANDS) {
    const row = document.createElement('div');
    row.className = 'command';
    const name = document.createElement('code');
    name.textContent = cmd;
    const input = document.createElement('textarea');
    input.value = JSON.stringify(args);
    input.setAttribute('aria-label', cmd + ' arguments');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Run';
    button.dataset.command = cmd;
    const out = document.createElement('pre');
    button.addEventListener('click', () => run(cmd, input.value, out));
    row.append(name, input, button, out);
    root.append(row);
  }
  for (const quick of document.querySelectorAll('[data-quick]')) {
    quick.addEventListener('click', () => window.__KUV__.invoke(quick.dataset.quick));
  }
})();
