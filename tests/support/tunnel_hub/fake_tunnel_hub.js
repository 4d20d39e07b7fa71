// A fake of the cloud's tunnel hub for the tests: a WebSocket server that
// checks the bearer token, then acts as the Yamux client (yamux-js, an
// independent implementation) and opens streams into the bot's tunnel.
//
//   node fake_tunnel_hub.js <token> <peers node_modules dir>
// prints "PORT <n>" once it listens on 127.0.0.1. The tunnel dials
// ws://127.0.0.1:<n>/tunnel/connect; the test drives the hub over plain
// HTTP on the same port:
//   GET  /control/state                 {connections, refused, authorization, open}
//   POST /control/request  {raw, count} every stream gets `raw` (base64); the
//                                       answers (base64) once each stream ended
//   POST /control/ws       {path, token, send, origin}  a WebSocket through one stream
//   POST /control/close                 closes the bot's WebSocket
'use strict';
const path = require('path');
const http = require('http');
const peers = process.argv[3];
const { WebSocketServer, WebSocket } = require(path.join(peers, 'ws'));
const { Client, Stream } = require(path.join(peers, 'yamux-js'));

// yamux-js 0.2.0 never ends a stream on the peer's FIN (its flag test looks
// for SYN) nor reports a reset: both are surfaced here, after its own
// state change.
const processFlags = Stream.prototype.processFlags;
Stream.prototype.processFlags = function (flags) {
  processFlags.call(this, flags);
  if (flags & 4) this.push(null);
  if (flags & 8) this.emit('error', new Error('stream reset'));
};

const token = process.argv[2];
let bot = null;  // {ws, mux}
const state = { connections: 0, refused: 0, authorization: '' };

const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => control(req, body ? JSON.parse(body) : {}, res));
});
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });

server.on('upgrade', (req, socket, head) => {
  state.authorization = req.headers['authorization'] || '';
  if (req.url !== '/tunnel/connect' || state.authorization !== 'Bearer ' + token) {
    state.refused++;
    socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    state.connections++;
    const duplex = WebSocket.createWebSocketStream(ws);
    const mux = new Client({ enableKeepAlive: false });
    duplex.pipe(mux).pipe(duplex);
    duplex.on('error', () => {});
    mux.on('error', () => {});
    bot = { ws, mux };
    ws.on('close', () => {
      if (bot && bot.ws === ws) bot = null;
    });
  });
});

function reply(res, status, obj) {
  const text = JSON.stringify(obj);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

// One stream: write `raw`, collect everything until the stream ends.
function exchange(raw) {
  return new Promise((resolve) => {
    const stream = bot.mux.open();
    const chunks = [];
    stream.on('data', (c) => chunks.push(c));
    let done = false;
    const finish = (how) => {
      if (done) return;
      done = true;
      resolve({ response: Buffer.concat(chunks).toString('base64'), end: how });
    };
    stream.on('end', () => finish('end'));
    stream.on('close', () => finish('close'));
    stream.on('error', (e) => finish('error: ' + e.message));
    stream.write(raw);
  });
}

function socketThroughTunnel(msg) {
  return new Promise((resolve) => {
    const got = [];
    const headers = {};
    if (msg.origin) headers['Origin'] = msg.origin;
    const ws = new WebSocket('ws://bot.tunnel' + msg.path, {
      headers,
      perMessageDeflate: false,
      createConnection: () => bot.mux.open(),
    });
    let done = false;
    const finish = (code) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve({ received: got, close: code });
      try { ws.terminate(); } catch (e) {}
    };
    const timer = setTimeout(() => finish(-1), msg.wait || 5000);
    ws.on('unexpected-response', (req, res) => finish(res.statusCode));
    ws.on('open', () => {
      for (const m of msg.send || []) ws.send(m);
    });
    ws.on('message', (data) => {
      got.push(data.toString());
      if (msg.until && data.toString().includes(msg.until)) finish(0);
    });
    ws.on('close', (code) => finish(code));
    ws.on('error', () => finish(-2));
  });
}

async function control(req, msg, res) {
  try {
    if (req.url === '/control/state') return reply(res, 200, { ...state, open: bot !== null });
    if (!bot) return reply(res, 409, { error: 'no tunnel' });
    if (req.url === '/control/request') {
      const raw = Buffer.from(msg.raw, 'base64');
      const all = await Promise.all(Array.from({ length: msg.count || 1 }, () => exchange(raw)));
      return reply(res, 200, { answers: all });
    }
    if (req.url === '/control/ws') return reply(res, 200, await socketThroughTunnel(msg));
    if (req.url === '/control/close') {
      bot.ws.close(1000);
      return reply(res, 200, {});
    }
    reply(res, 404, { error: 'unknown' });
  } catch (e) {
    reply(res, 500, { error: String(e && e.stack) });
  }
}

server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
