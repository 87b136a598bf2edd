-- Schema corvalis for SQLite. The service attaches the database file as "corvalis",
-- so these tables are reached as corvalis.<table>. Date-times are ISO text
-- "YYYY-MM-DD HH:MM:SS"; decimals are NUMERIC.
CREATE TABLE ncm (
  ncm                        VARCHAR(20)   NOT NULL PRIMARY KEY,
  ncm_formatado              VARCHAR(20),
  descricao                  VARCHAR(1030) NOT NULL,
  inicio_vigencia            TIMESTAMP     NOT NULL,
  fim_vigencia               TIMESTAMP,
  codigo_situacao_pc_fisica  VARCHAR(3),
  aliquota_pis_fisica        NUMERIC(9,4),
  aliquota_cofins_fisica     NUMERIC(9,4),
  data_ultima_atualizacao    TIMESTAMP     NOT NULL
);

CREATE TABLE plano_contas_referencial (
  codigo                   VARCHAR(30)  NOT NULL PRIMARY KEY,
  descricao                VARCHAR(200) NOT NULL,
  tipo                     CHAR(1)      NOT NULL,   -- S synthetic, A analytic
  data_inicio_validade     TIMESTAMP    NOT NULL,
  data_fim_validade        TIMESTAMP,
  conta_superior           VARCHAR(30)  REFERENCES plano_contas_referencial (codigo),
  nivel                    NUMERIC(1,0) NOT NULL,
  natureza                 NUMERIC(1,0) NOT NULL,
  data_ultima_atualizacao  TIMESTAMP    NOT NULL
);

CREATE TABLE beneficio_icms (
  codigo_beneficio         VARCHAR(10) NOT NULL,
  uf                       CHAR(2)     NOT NULL,
  cst                      VARCHAR(3)  NOT NULL,
  inicio_vigencia          TIMESTAMP   NOT NULL,
  fim_vigencia             TIMESTAMP,
  data_ultima_atualizacao  TIMESTAMP   NOT NULL,
  operacao                 CHAR(1),
  PRIMARY KEY (codigo_beneficio, cst)
);
CREATE INDEX beneficio_icms_uf ON beneficio_icms (uf);

CREATE TABLE combustiveis_trib_monofasica (
  codigo_produto_anp  NUMERIC(9,0)  NOT NULL PRIMARY KEY,
  descricao           VARCHAR(500)  NOT NULL,
  pbio                NUMERIC(1,0),
  origem_combustivel  NUMERIC(1,0),
  unidade_tributavel  VARCHAR(2),
  adrem_icms          NUMERIC(12,4),
  inicio_vigencia     TIMESTAMP     NOT NULL,
  fim_vigencia        TIMESTAMP
);

CREATE TABLE menu_desenv (
  codigo             NUMERIC(10,0) NOT NULL PRIMARY KEY,
  descricao          VARCHAR(50),
  pai                NUMERIC(10,0),
  tipo               NUMERIC(2,0),
  dll                VARCHAR(40),
  comando            VARCHAR(50),
  ordem              NUMERIC(6,0),
  form               VARCHAR(75),
  unit               VARCHAR(75),
  codigo_opcao       VARCHAR(10),
  modulo             VARCHAR(30),
  versao_inicial     VARCHAR(30),
  firedac            NUMERIC(1,0),
  base_unit          VARCHAR(30),
  categoria          VARCHAR(10),
  processo           VARCHAR(30),
  quarentena         NUMERIC(1,0),
  data_quarentena    TIMESTAMP,
  d7                 NUMERIC(1,0),
  obsoleto           NUMERIC(1,0)  DEFAULT 0,
  data_criacao       TIMESTAMP,
  data_obsoleto      TIMESTAMP,
  mig_xe102_check    NUMERIC(1,0),
  mig_xe102_obs      VARCHAR(80),
  err_extraoptions   NUMERIC(1,0),
  err_resize         NUMERIC(1,0)
);
CREATE INDEX menu_desenv_modulo ON menu_desenv (modulo);
