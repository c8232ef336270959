// A plain console over window.__KUV__: one row per command, with editable JSON arguments.
'use strict';
(function () {
  // Example arguments: every required key with an empty value of its type.
  const EMPTY = { pid: 0, string: '', boolean: false, 'string array': [] };
  function example(args) {
    const value = {};
    for (const arg of args) {
      if (arg.type in EMPTY) value[arg.key] = EMPTY[arg.type];
    }
    return value;
  }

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
  function addRow(cmd, args) {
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
  // The core describes every command; the shell passes its description on.
  window.__KUV__.invoke('shell_commands').then(
    (surface) => {
      for (const command of surface) addRow(command.name, example(command.args));
    },
    (error) => {
      root.textContent = 'The commands could not be listed: ' + String(error);
    });
  for (const quick of document.querySelectorAll('[data-quick]')) {
    quick.addEventListener('click', () => window.__KUV__.invoke(quick.dataset.quick));
  }
})();
