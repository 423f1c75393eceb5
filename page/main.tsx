import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { createController } from './logic/controller';
import { startSpan } from './logic/timing';
import './styles/app.css';
import { App } from './views/App';
import { prefetchChart } from './views/LazyKdChart';

/**
 * Runs the work once the first frame with the root view's content has been painted. React
 * renders in a task of its own, which may come after the next frame has begun: waiting for a
 * frame alone could start the work before anything is on screen, and hold the first paint up.
 */
function afterFirstPaint(mount: HTMLElement, work: () => void): void {
  const check = () => {
    if (mount.childNodes.length === 0) {
      requestAnimationFrame(check);
      return;
    }
    // This frame draws the content; a task queued from its callback runs after it is painted.
    setTimeout(work, 0);
  };
  requestAnimationFrame(check);
}

const mount = document.getElementById('root');
if (mount) {
  const root = createRoot(mount);
  const controller = createController();
  startSpan('first-render');
  // Drawn at once rather than from a scheduled task: in WebKit that task waits on a message
  // channel, whose messages pass through another process while it is busy starting up.
  flushSync(() => root.render(<App controller={controller} />));
  // The chart's module is wanted by the first refresh, but not by the first frame.
  afterFirstPaint(mount, prefetchChart);
}
