import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { createController } from './logic/controller';
import { startSpan } from './logic/timing';
import './styles/app.css';
import { App } from './views/App';
import { prefetchChart } from './views/LazyKdChart';

/**
 * Runs the work once the first frame with the root view's content and the two after it have
 * been drawn. React renders in a task of its own, which may come after the next frame has begun:
 * waiting for a frame alone could start the work before anything is on screen. And whoever
 * watches the page learns that a frame was painted only a frame or two later (the pointer's
 * first answers come in those frames too), so work that runs straight after it delays that news.
 */
function afterFirstFrames(mount: HTMLElement, work: () => void): void {
  let framesToWait = 3;
  const check = () => {
    if (mount.childNodes.length > 0) framesToWait -= 1;
    // A callback runs as its frame begins; a task queued from it runs once that frame is drawn.
    if (framesToWait === 0) setTimeout(work, 0);
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

const mount = document.getElementById('root');
if (mount) {
  const root = createRoot(mount);
  const controller = createController();
  // A stored history is charted at once: its chart's module is fetched while the first frame is
  // drawn. Without one, the module is wanted by the first refresh's answer, not by the first
  // frames.
  const charted = controller.getState().record.snapshots.length > 0;
  if (charted) prefetchChart();
  startSpan('first-render');
  // Drawn at once rather than from a scheduled task: in WebKit that task waits on a message
  // channel, whose messages pass through another process while it is busy starting up.
  flushSync(() => root.render(<App controller={controller} />));
  if (!charted) afterFirstFrames(mount, prefetchChart);
}
