import { render } from 'preact';
import { chooseBridge } from './api/bridge';
import { createClient } from './api/client';
import { Popout } from './Popout';
import './styles.css';
import { followStoredTheme } from './lib/theme';

followStoredTheme();

void chooseBridge('popout').then(({ bridge, embedded, mocked }) => {
  render(
    <Popout client={createClient(bridge)} embedded={embedded} mocked={mocked} />,
    document.getElementById('app')!,
  );
});
