// ESLint over the page's own scripts, the browser tests and the stand-in backend: the
// recommended checks, and one formatting rule set (@stylistic) written to the code's style.
import js from '@eslint/js';
import stylistic from '@stylistic/eslint-plugin';
import globals from 'globals';

export default [
    // Release files, vendored as published.
    { ignores: ['server/assets/js/bootstrap.bundle.min.js', 'server/assets/js/mediabunny.min.mjs',
                'server/assets/js/client-zip.js'] },
    js.configs.recommended,
    stylistic.configs.customize({
        indent: 4,
        quotes: 'single',
        semi: true,
        braceStyle: '1tbs',
        commaDangle: 'always-multiline',
        arrowParens: true,
        quoteProps: 'as-needed',
    }),
    {
        rules: {
            // Wider than the C++ code's 100 columns, as the scripts were written; a test's
            // opening line is as long as its name.
            '@stylistic/max-len': ['error', {
                code: 120,
                ignoreUrls: true,
                ignoreRegExpLiterals: true,
                ignorePattern: "^\\s*test\\('",
            }],
            '@stylistic/quotes': ['error', 'single', { avoidEscape: true, allowTemplateLiterals: 'avoidEscape' }],
            // Keys are quoted where they must be; digits too, as the glyph table spells them.
            '@stylistic/quote-props': ['error', 'as-needed', { numbers: true }],
            // Continuation lines line up with what they continue.
            '@stylistic/indent': ['error', 4, {
                SwitchCase: 1,
                CallExpression: { arguments: 'first' },
                FunctionDeclaration: { parameters: 'first' },
                FunctionExpression: { parameters: 'first' },
                ArrayExpression: 'first',
                ObjectExpression: 'first',
            }],
            // Lists are laid out by hand (a table of short entries keeps several to a line), which
            // list-style would undo: the spacing rules it deprecates still hold.
            '@stylistic/list-style': 'off',
            '@stylistic/object-curly-spacing': ['error', 'always'],
            '@stylistic/array-bracket-spacing': ['error', 'never'],
            // Long conditions and sums break after their operator, a ternary before its parts.
            '@stylistic/operator-linebreak': ['error', 'after', {
                overrides: { '?': 'before', ':': 'before' },
            }],
            // Trailing comments are aligned into a column where they explain a list of fields.
            '@stylistic/no-multi-spaces': ['error', { ignoreEOLComments: true }],
            // A one-line callback's body is a statement of its own: `() => { x(); }` is one.
            '@stylistic/max-statements-per-line': ['error', { max: 2 }],
            // A ternary broken before its `?` keeps both short branches on one line.
            '@stylistic/multiline-ternary': 'off',
        },
    },
    {
        // The page's modules: each imports what it uses, and only the UI library's bundle, a
        // classic script, is reached as a global.
        files: ['server/assets/js/**/*.js'],
        languageOptions: {
            sourceType: 'module',
            globals: { ...globals.browser, bootstrap: 'readonly' },
        },
    },
    {
        // The module workers that parse large replies and save recordings run outside the page.
        files: ['server/assets/js/reply-worker.js', 'server/assets/js/recording-worker.js'],
        languageOptions: { globals: { ...globals.worker } },
    },
    {
        // The three classic scripts the page loads by name; they reach the modules through
        // import(), and the connection-status widget through the one global it sets.
        files: ['server/assets/js/connection-status.js', 'server/assets/js/dashboard.js'],
        languageOptions: { sourceType: 'script' },
    },
    {
        // Node code, but the functions handed to page.evaluate() run in the page.
        files: ['tests/browser/**/*.mjs', 'tests/page/**/*.mjs', 'bench/**/*.mjs', 'eslint.config.mjs'],
        languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    },
];
