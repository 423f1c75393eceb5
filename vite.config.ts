import react from '@vitejs/plugin-react';
import type { HtmlTagDescriptor, Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

/**
 * The faces the first frame is drawn with, asked for by the markup itself: otherwise the web view
 * only discovers them once the script has rendered and the style sheet has been matched, and the
 * first frame waits for them (WebKit paints nothing while a face in use is still loading) or is
 * drawn twice. The bar's buttons, the titles and the figures use Inter's heavier weights; the
 * dashboard's panels use 600.
 */
const FIRST_FRAME_FONTS = [
  'anton-latin-400-normal',
  'inter-latin-400-normal',
  'inter-latin-600-normal',
  'inter-latin-700-normal',
  'inter-latin-800-normal',
];

function preloadFirstFrameFonts(names: readonly string[]): Plugin {
  let base = '/';
  return {
    name: 'velkor-preload-first-frame-fonts',
    apply: 'build',
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      handler(_html, context): HtmlTagDescriptor[] {
        const files = Object.keys(context.bundle ?? {});
        return names.map((name) => {
          const file = files.find((path) => path.startsWith(`assets/${name}-`));
          // A renamed face must not silently lose its preload.
          if (file === undefined) throw new Error(`no built font file for ${name}`);
          return {
            tag: 'link',
            attrs: {
              rel: 'preload',
              href: base + file,
              as: 'font',
              type: 'font/woff2',
              crossorigin: '',
            },
            injectTo: 'head',
          };
        });
      },
    },
  };
}

export default defineConfig({
  root: 'page',
  plugins: [react(), preloadFirstFrameFonts(FIRST_FRAME_FONTS)],
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: { outDir: '../dist', emptyOutDir: true, target: 'es2022' },
  test: {
    root: '.',
    include: ['tests/page/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
