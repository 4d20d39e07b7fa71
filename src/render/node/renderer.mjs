// The document renderer process. It reads one JSON request per line on
// standard input and answers each with one JSON line on standard output,
// one request at a time:
//
//   {"op":"typst","source":"...","fonts":["/fonts/0/x.ttc"],"created":<unix seconds>}
//                                  ->  {"ok":true,"pdf":"<base64>"}
//                                      {"ok":false,"kind":"compile"|"pdf"|"other","messages":[...]}
//   {"op":"component","source":"...","tsx":false}
//       ->  {"ok":true,"code":"...","imports":[{"specifier":"react","start":N,"end":M}]}
//           (the byte range of each import declaration's source string in the code)
//       or  {"ok":false,"kind":"other","messages":["JSX parse error: ..."]}
//
// Typst files are looked up only in the workspace folder given as the first
// argument, which the caller makes empty for each request; the caller also
// runs this process without network and with the system's font folders
// hidden, so a document gets the compiler's own fonts and the font files its
// request names (those its text needs), nothing else.
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const workspace = process.argv[2] || '/nonexistent';
// One compiler per set of added fonts, the most recently used kept.
const compilers = new Map();
const KEPT_COMPILERS = 4;

async function typstCompiler(fonts) {
  const key = JSON.stringify(fonts);
  let c = compilers.get(key);
  if (c === undefined) {
    const { NodeCompiler } = await import('@myriaddreamin/typst-ts-node-compiler');
    const fontBlobs = fonts.map((file) => readFileSync(file));
    c = NodeCompiler.create({ workspace, fontArgs: fontBlobs.length ? [{ fontBlobs }] : [] });
    if (compilers.size >= KEPT_COMPILERS) compilers.delete(compilers.keys().next().value);
  } else {
    compilers.delete(key);
  }
  compilers.set(key, c);
  return c;
}

// The document has no packages: the compiler's attempt to fetch one (which
// the sandbox's missing network stops) is answered as the package that is
// not there, in the compiler's own words for a local one. The name and
// version come from the archive's address: <namespace>/<name>-<version>.tar.gz.
function packageNotFound(message) {
  if (!message.startsWith('failed to download package')) return message;
  const m = /\/([^/\s()]+)\/([^/\s()]+)-([^-/\s()]+)\.tar\.gz/.exec(message);
  if (!m) return 'package not found';
  return `package not found (searched for @${m[1]}/${m[2]}:${m[3]})`;
}

// The message of each error, without hints; exact repeats (same place, same
// message) once. Warnings never count.
function errorMessages(c, diagnostics) {
  let list = [];
  try {
    list = c.fetchDiagnostics(diagnostics);
  } catch {
    list = diagnostics.shortDiagnostics || [];
  }
  const seen = new Set();
  const out = [];
  for (const d of list) {
    if (d.severity !== undefined && d.severity !== 1 && d.severity !== 'error' && d.severity !== 'Error') continue;
    let message = String(d.message ?? d);
    const hints = message.indexOf(', hints: ');
    if (hints >= 0) message = message.slice(0, hints);
    message = packageNotFound(message);
    if (d.range != null) {
      const key = JSON.stringify([d.path, d.range, message]);
      if (seen.has(key)) continue;
      seen.add(key);
    }
    out.push(message);
  }
  return out;
}

// The process runs with its wall clock moved past the year 9999
// (no-date-clock.so), which the compiler reports as no date: a document that
// asks for today's date fails to compile. Without that clock nothing is
// compiled. The PDF's creation time is the one the request carries.
function clockGivesNoDate() {
  return new Date().getUTCFullYear() > 9999;
}

async function typst(source, fonts, created) {
  if (!clockGivesNoDate()) {
    return { ok: false, kind: 'other', messages: ["the renderer's clock gives a date: no-date-clock.so is not loaded"] };
  }
  const c = await typstCompiler(fonts);
  const result = c.compile({ mainFileContent: source });
  if (result.hasError()) {
    const diagnostics = result.takeDiagnostics() || result.takeError();
    const messages = diagnostics ? errorMessages(c, diagnostics) : [];
    return { ok: false, kind: 'compile', messages: messages.length ? messages : ['compilation failed'] };
  }
  let pdf;
  try {
    pdf = c.pdf(result.result, { creationTimestamp: created });
  } catch (e) {
    return { ok: false, kind: 'pdf', messages: [String(e && e.message ? e.message : e)] };
  }
  return { ok: true, pdf: Buffer.from(pdf).toString('base64') };
}

let typescript = null;

const DEFAULT_EXPORT_MISSING =
  'the component must `export default` a React component (e.g. `export default function App() { \u2026 }`)';

function hasDefaultExport(ts, file, tsx) {
  for (const statement of file.statements) {
    if (ts.isExportAssignment(statement) && !statement.isExportEquals) return true;
    const kinds = [ts.SyntaxKind.FunctionDeclaration, ts.SyntaxKind.ClassDeclaration];
    if (tsx) kinds.push(ts.SyntaxKind.InterfaceDeclaration);
    if (!kinds.includes(statement.kind)) continue;
    const modifiers = ts.getModifiers ? ts.getModifiers(statement) || [] : statement.modifiers || [];
    const flags = modifiers.map((m) => m.kind);
    if (flags.includes(ts.SyntaxKind.ExportKeyword) && flags.includes(ts.SyntaxKind.DefaultKeyword)) return true;
  }
  return false;
}

async function component(source, tsx) {
  if (typescript === null) typescript = (await import('typescript')).default;
  const ts = typescript;
  const fileName = tsx ? 'component.tsx' : 'component.jsx';
  const out = ts.transpileModule(source, {
    fileName,
    reportDiagnostics: true,
    compilerOptions: {
      jsx: ts.JsxEmit.ReactJSX,
      jsxImportSource: 'react',
      module: ts.ModuleKind.ESNext,
      target: ts.ScriptTarget.ESNext,
      removeComments: true,
      allowJs: true,
      newLine: ts.NewLineKind.LineFeed,
    },
  });
  const errors = (out.diagnostics || []).filter((d) => d.category === ts.DiagnosticCategory.Error);
  if (errors.length) {
    return { ok: false, kind: 'other', messages: ['JSX parse error: ' + ts.flattenDiagnosticMessageText(errors[0].messageText, ' ')] };
  }
  const kind = tsx ? ts.ScriptKind.TSX : ts.ScriptKind.JSX;
  const parsed = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, false, kind);
  if (!hasDefaultExport(ts, parsed, tsx)) return { ok: false, kind: 'other', messages: [DEFAULT_EXPORT_MISSING] };

  const code = out.outputText;
  const emitted = ts.createSourceFile('component.js', code, ts.ScriptTarget.Latest, false, ts.ScriptKind.JS);
  const bytes = (index) => Buffer.byteLength(code.slice(0, index), 'utf8');
  const imports = [];
  for (const statement of emitted.statements) {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) continue;
    const literal = statement.moduleSpecifier;
    imports.push({ specifier: literal.text, start: bytes(literal.getStart(emitted)), end: bytes(literal.getEnd()) });
  }
  return { ok: true, code, imports };
}

async function handle(line) {
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    return { ok: false, kind: 'other', messages: ['bad request'] };
  }
  try {
    if (request.op === 'typst') {
      const fonts = Array.isArray(request.fonts) ? request.fonts.filter((f) => typeof f === 'string') : [];
      const created = Number.isSafeInteger(request.created) ? request.created : 0;
      return await typst(String(request.source ?? ''), fonts, created);
    }
    if (request.op === 'component') return await component(String(request.source ?? ''), request.tsx === true);
    if (request.op === 'ping') return { ok: true };
    return { ok: false, kind: 'other', messages: [`unknown request: ${request.op}`] };
  } catch (e) {
    return { ok: false, kind: 'other', messages: [String(e && e.message ? e.message : e)] };
  }
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
let queue = Promise.resolve();
lines.on('line', (line) => {
  queue = queue.then(async () => {
    const answer = await handle(line);
    process.stdout.write(JSON.stringify(answer) + '\n');
  });
});
lines.on('close', () => {
  queue.then(() => process.exit(0));
});
