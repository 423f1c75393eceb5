// Placeholder entry until the root view lands.
const root = document.getElementById('root');
if (root) root.textContent = 'Velkor';
