import { createRoot } from 'react-dom/client';
import { createController } from './logic/controller';
import './styles/app.css';
import { App } from './views/App';
import { prefetchChart } from './views/LazyKdChart';

const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(<App controller={createController()} />);
  // After the first frame is on screen: the chart's module is wanted by the first refresh.
  requestAnimationFrame(() => setTimeout(prefetchChart, 0));
}
