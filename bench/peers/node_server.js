// A plain Node.js `http` peer for bench/compare: holds the sensors of a tavrix /sensors answer as
// objects and encodes them per request, with the same routes, limit rule and Content-Type.
//   node node_server.js <port> <sensors.json>
'use strict';
const fs = require('fs');
const http = require('http');

const [port, dataFile] = process.argv.slice(2);
const sensors = JSON.parse(fs.readFileSync(dataFile, 'utf8'));  // name -> {name, records}
const kDefaultLimit = 20;

function limitOf(query) {
  const value = new URLSearchParams(query).get('limit');
  if (value === null || !/^[+-]?[0-9]+$/.test(value)) return kDefaultLimit;
  const n = Number(value);
  return n < 0 ? kDefaultLimit : n;
}

function answer(res, status, body) {
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
  });
  res.end(body);
}

const server = http.createServer((req, res) => {
  const q = req.url.indexOf('?');
  const path = decodeURIComponent(q < 0 ? req.url : req.url.slice(0, q));
  const limit = limitOf(q < 0 ? '' : req.url.slice(q + 1));
  let status = 200;
  if (req.method !== 'GET') {
    status = 404;
    res.writeHead(404, {'Content-Type': 'text/plain'});
    res.end('404 page not found');
  } else if (path === '/sensors') {
    const all = {};
    for (const name of Object.keys(sensors))
      all[name] = {name, records: sensors[name].records.slice(0, limit)};
    answer(res, 200, JSON.stringify(all));
  } else if (path.startsWith('/sensors/') && path.indexOf('/', 9) < 0) {
    const sensor = sensors[path.slice(9)];
    status = sensor ? 200 : 404;
    answer(res, status,
           sensor ? JSON.stringify({name: sensor.name, records: sensor.records.slice(0, limit)})
                  : 'null');
  } else {
    status = 404;
    res.writeHead(404, {'Content-Type': 'text/plain'});
    res.end('404 page not found');
  }
  // An access log line per request, like tavrix's request log (stdout goes to /dev/null).
  process.stdout.write(`${new Date().toISOString()} | ${status} | ${req.socket.remoteAddress} | ` +
                       `${req.method} "${req.url}"\n`);
});
server.keepAliveTimeout = 0;  // idle keep-alive connections stay open, as with tavrix
server.headersTimeout = 0;
server.requestTimeout = 0;
server.listen(Number(port), '127.0.0.1');
