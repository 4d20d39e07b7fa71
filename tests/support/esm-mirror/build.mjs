// Bundles React 18.3.1 as the three ES modules a component page loads, into
// dist/: react.mjs (served as /react@18.3.1), jsx-runtime.mjs
// (/react@18.3.1/jsx-runtime) and react-dom-client.mjs
// (/react-dom@18.3.1/client). The last two import React from
// "/react@18.3.1", so the page and the component share one React.
import { build } from 'esbuild';
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const REACT_URL = '/react@18.3.1';

// Named exports of a CommonJS module, listed for an ES-module entry.
function entryFor(module) {
  const names = Object.keys(require(module)).filter((n) => /^[A-Za-z_$][\w$]*$/.test(n) && n !== 'default');
  return `import m from ${JSON.stringify(module)};\nexport const { ${names.join(', ')} } = m;\nexport default m;\n`;
}

// Inside the other bundles, require("react") is the shared React module.
const sharedReact = {
  name: 'shared-react',
  setup(b) {
    b.onResolve({ filter: /^react$/ }, () => ({ path: 'react', namespace: 'shared-react' }));
    b.onLoad({ filter: /.*/, namespace: 'shared-react' }, () => ({
      contents: `import * as R from ${JSON.stringify(REACT_URL)};\nmodule.exports = R.default;\n`,
      loader: 'js',
    }));
    b.onResolve({ filter: /^\/react@/ }, (args) => ({ path: args.path, external: true }));
  },
};

mkdirSync('dist', { recursive: true });
const common = { bundle: true, format: 'esm', write: false, define: { 'process.env.NODE_ENV': '"production"' }, minify: false };
const outputs = [
  { out: 'react.mjs', entry: entryFor('react'), plugins: [] },
  { out: 'jsx-runtime.mjs', entry: entryFor('react/jsx-runtime'), plugins: [sharedReact] },
  { out: 'react-dom-client.mjs', entry: entryFor('react-dom/client'), plugins: [sharedReact] },
];
for (const { out, entry, plugins } of outputs) {
  const result = await build({ ...common, plugins, stdin: { contents: entry, resolveDir: process.cwd(), loader: 'js' } });
  writeFileSync(`dist/${out}`, result.outputFiles[0].text);
}
