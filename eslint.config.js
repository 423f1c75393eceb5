import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist', 'node_modules', 'build*'] },
  js.configs.recommended,
  ...tseslint.configs.strict,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
    },
  },
  { files: ['**/*.mjs'], languageOptions: { globals: { ...globals.node } } },
  {
    // The bridge's scripts run in the page; the program fills in the placeholders.
    files: ['src/shell/bridge/*.js'],
    languageOptions: {
      sourceType: 'script',
      globals: {
        ...globals.browser,
        __VELKOR_MAX_MESSAGE_CHARACTERS__: 'readonly',
        __VELKOR_TRANSPORT__: 'readonly',
      },
    },
  },
);
