// Lint for the page's scripts and the JavaScript around them: `npx eslint` (make test runs it).
// The page's eleven scripts are classic scripts sharing one global scope, so each one is
// linted with the top-level names of the others (and of index.html's inline script) as
// known globals. A top-level name that no other script, no markup string and index.html
// mention must be used in its own file, so code nobody calls is reported as unused.
import fs from 'node:fs';
import path from 'node:path';
import js from '@eslint/js';
import * as espree from 'espree';
import globals from 'globals';

const ROOT = path.dirname(new URL(import.meta.url).pathname);
const WEB = path.join(ROOT, 'web');
const PARSE = { ecmaVersion: 'latest', sourceType: 'script', tokens: true };

// The scripts in the order index.html loads them, and its inline script.
const indexHtml = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
const pageScripts = [...indexHtml.matchAll(/<script\s+src="(js\/[\w-]+\.js)"/g)].map((m) => 'web/' + m[1]);
const inlineScript = (/<script>([\s\S]*?)<\/script>/.exec(indexHtml) || ['', ''])[1];

// A script that doesn't parse declares nothing here; ESLint reports it on its own.
function parseOrNull(code) {
  try {
    return espree.parse(code, PARSE);
  } catch {
    return null;
  }
}

// Top-level names a script declares: functions and consts are read-only to the others.
function declarations(code) {
  const names = {};
  for (const node of parseOrNull(code)?.body || []) {
    if (node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') names[node.id.name] = 'readonly';
    if (node.type !== 'VariableDeclaration') continue;
    for (const d of node.declarations) {
      if (d.id.type === 'Identifier') names[d.id.name] = node.kind === 'const' ? 'readonly' : 'writable';
    }
  }
  return names;
}

// Words a script uses: its identifiers, and the words of its strings (inline handlers
// and show functions named in markup or in tables).
function mentions(code, { identifiers = true } = {}) {
  const words = new Set();
  for (const t of parseOrNull(code)?.tokens || []) {
    if (t.type === 'Identifier' && identifiers) words.add(t.value);
    else if (t.type === 'String' || t.type === 'Template') for (const w of t.value.match(/[\w$]+/g) || []) words.add(w);
  }
  return words;
}

const sources = Object.fromEntries(pageScripts.map((f) => [f, fs.readFileSync(path.join(ROOT, f), 'utf8')]));
const declared = Object.fromEntries(pageScripts.map((f) => [f, declarations(sources[f])]));
const inlineDeclared = declarations(inlineScript);
const htmlWords = new Set(indexHtml.match(/[\w$]+/g));

// One script's globals (everything the others and the inline script declare) and the
// top-level names of its own that are used outside it, which may look unused inside.
function pageScriptConfig(file) {
  const known = { ...inlineDeclared };
  // Its own strings count too: a handler named only in the markup it builds.
  const usedElsewhere = new Set([...htmlWords, ...mentions(sources[file], { identifiers: false })]);
  for (const other of pageScripts.filter((f) => f !== file)) {
    Object.assign(known, declared[other]);
    for (const w of mentions(sources[other])) usedElsewhere.add(w);
  }
  // A name that another script declares too stays known, so no-redeclare reports it:
  // in the page the second declaration would stop its script from loading.
  const own = Object.keys(declared[file]);
  const shared = own.filter((n) => usedElsewhere.has(n));
  const unused = { vars: 'all', args: 'after-used', caughtErrors: 'none' };
  if (shared.length) unused.varsIgnorePattern = '^(' + shared.map((n) => n.replace(/\$/g, '\\$')).join('|') + ')$';
  return { files: [file], languageOptions: { globals: known }, rules: { 'no-unused-vars': ['error', unused] } };
}

const pageGlobals = Object.fromEntries(
  [inlineDeclared, ...Object.values(declared)].flatMap(Object.keys).map((n) => [n, 'writable']));

export default [
  { ignores: ['build/**', 'node_modules/**', 'web/data/**', 'host/src/**', 'host/tests/**'] },
  js.configs.recommended,
  {
    files: ['web/js/**/*.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    rules: {
      strict: ['error', 'global'],
      // One indentation across the scripts; markup inside template strings keeps its own.
      indent: ['error', 2],
    },
  },
  ...pageScripts.map(pageScriptConfig),
  {
    // The tests, the tools and this file. Functions the journeys send into the page name
    // the page's globals (and may stand in for them) and the desktop host's bridge.
    files: ['**/*.mjs'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.node, ...globals.browser, ...pageGlobals, __HOST_BRIDGE__: 'readonly' },
    },
    rules: {
      'no-unused-vars': ['error', { caughtErrors: 'none' }],
      // Byte ranges such as [^\x00-\x7f] are what some tests look for.
      'no-control-regex': 'off',
    },
  },
];
