import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { createController } from './logic/controller';
import { startSpan } from './logic/timing';
import 'virtual:velkor-font-faces.css';
import './styles/app.css';
import { App } from './views/App';

const mount = document.getElementById('root');
if (mount) {
  const root = createRoot(mount);
  const controller = createController();
  startSpan('first-render');
  // Drawn at once rather than from a scheduled task: in WebKit that task waits on a message
  // channel, whose messages pass through another process while it is busy starting up.
  flushSync(() => root.render(<App controller={controller} />));
}
