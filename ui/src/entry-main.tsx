import { render } from 'preact';
import { chooseBridge } from './api/bridge';
import { createClient } from './api/client';
import { App } from './App';
import './styles.css';
import { followStoredTheme } from './lib/theme';

followStoredTheme();

void chooseBridge('main').then(({ bridge, embedded, mocked }) => {
  render(
    <App
      client={createClient(bridge)}
      embedded={embedded}
      mocked={mocked}
      version={embedded ? bridge.version : undefined}
    />,
    document.getElementById('app')!,
  );
});
