import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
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

/** The faces the page bundles: each family's weights, in the latin and latin-ext subsets. */
const BUNDLED_FACES: Record<string, readonly number[]> = {
  anton: [400],
  inter: [400, 600, 700, 800],
};
const BUNDLED_SUBSETS = ['latin-ext', 'latin'];
export const FONT_FACES_MODULE = 'virtual:velkor-font-faces.css';

/**
 * The @font-face rules of the bundled faces, taken from the font packages' own style sheets. A
 * weight's sheet declares every subset with its unicode range; only French's are kept, so the
 * executable carries no face the page never shows, and only the woff2 file, which every engine
 * Velkor runs in reads.
 */
export function fontFaceRules(
  faces: Record<string, readonly number[]> = BUNDLED_FACES,
  readSheet: (family: string, weight: number) => string = packageSheet,
): string {
  const rules: string[] = [];
  for (const [family, weights] of Object.entries(faces)) {
    for (const weight of weights) {
      const sheet = readSheet(family, weight);
      for (const subset of BUNDLED_SUBSETS) {
        const name = `${family}-${subset}-${weight}-normal`;
        const rule = new RegExp(`/\\* ${name} \\*/\\s*(@font-face\\s*\\{[^}]*\\})`).exec(
          sheet,
        )?.[1];
        if (rule === undefined) throw new Error(`no @font-face for ${name} in its package`);
        rules.push(
          rule.replace(
            /src:[^;]*;/,
            `src: url('@fontsource/${family}/files/${name}.woff2') format('woff2');`,
          ),
        );
      }
    }
  }
  return rules.join('\n');
}

function packageSheet(family: string, weight: number): string {
  const require = createRequire(import.meta.url);
  const folder = dirname(require.resolve(`@fontsource/${family}/package.json`));
  return readFileSync(join(folder, `${weight}.css`), 'utf8');
}

function bundledFontFaces(): Plugin {
  return {
    name: 'velkor-font-faces',
    resolveId: (source) => (source === FONT_FACES_MODULE ? FONT_FACES_MODULE : undefined),
    load: (id) => (id === FONT_FACES_MODULE ? fontFaceRules() : undefined),
  };
}

export default defineConfig({
  root: 'page',
  plugins: [react(), bundledFontFaces(), preloadFirstFrameFonts(FIRST_FRAME_FONTS)],
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: { outDir: '../dist', emptyOutDir: true, target: 'es2022' },
  test: {
    root: '.',
    include: ['tests/page/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
