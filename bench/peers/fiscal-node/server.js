// The peer of bench/fiscal.sh: GET /datasnap/rest/TCorvalisFiscal/NCM/todos over the same
// SQLite file, answering the body corvalis-ws answers, byte for byte.
//   node server.js <database file> <port>
'use strict';
const express = require('express');
const Database = require('better-sqlite3');

const [file, port] = process.argv.slice(2);
const db = new Database(':memory:');
db.prepare('ATTACH DATABASE ? AS corvalis').run(file);

const ncm = db.prepare([
  'select * from corvalis.ncm',
  'where inicio_vigencia = data_ultima_atualizacao',
  'and :todos_registros = 0',
  'union all',
  'select * from corvalis.ncm',
  'where fim_vigencia is not null',
  'and :todos_registros = 0',
  'union all',
  'select * from corvalis.ncm',
  'where :todos_registros = 1',
].join('\n') + '\n');

// The row format: declared columns in order, strings "" for null, date-times as stored or
// null, decimals as numbers or null.
function row(r) {
  return {
    ncm: r.ncm ?? '',
    ncm_formatado: r.ncm_formatado ?? '',
    descricao: r.descricao ?? '',
    inicio_vigencia: r.inicio_vigencia ?? null,
    fim_vigencia: r.fim_vigencia ?? null,
    codigo_situacao_pc_fisica: r.codigo_situacao_pc_fisica ?? '',
    aliquota_pis_fisica: r.aliquota_pis_fisica ?? null,
    aliquota_cofins_fisica: r.aliquota_cofins_fisica ?? null,
    data_ultima_atualizacao: r.data_ultima_atualizacao ?? null,
  };
}

// The wire's JSON text: pure ASCII with upper-case \u escapes, "/" escaped.
function wire(value) {
  return JSON.stringify(value)
    .replace(/\//g, '\\/')
    .replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0'));
}

const app = express();
app.disable('x-powered-by');
app.disable('etag');
app.get('/datasnap/rest/TCorvalisFiscal/NCM/todos', (req, res) => {
  const rows = ncm.all({ todos_registros: 1 }).map(row);
  res.type('application/json').send(wire({ result: [rows.length ? rows : null] }));
});
app.listen(Number(port), '127.0.0.1');
