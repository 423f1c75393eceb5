import { createRoot } from 'react-dom/client';
import { createController } from './logic/controller';
import './styles/app.css';
import { App } from './views/App';

const mount = document.getElementById('root');
if (mount) createRoot(mount).render(<App controller={createController()} />);
