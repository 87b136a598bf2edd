-- Schema corvalis for Oracle (run as a user allowed to create in schema CORVALIS).
-- DATE carries date and time to the second.
CREATE TABLE corvalis.ncm (
  ncm                        VARCHAR2(20)   NOT NULL PRIMARY KEY,
  ncm_formatado              VARCHAR2(20),
  descricao                  VARCHAR2(1030) NOT NULL,
  inicio_vigencia            DATE     NOT NULL,
  fim_vigencia               DATE,
  codigo_situacao_pc_fisica  VARCHAR2(3),
  aliquota_pis_fisica        NUMBER(9,4),
  aliquota_cofins_fisica     NUMBER(9,4),
  data_ultima_atualizacao    DATE     NOT NULL
);

CREATE TABLE corvalis.plano_contas_referencial (
  codigo                   VARCHAR2(30)  NOT NULL PRIMARY KEY,
  descricao                VARCHAR2(200) NOT NULL,
  tipo                     CHAR(1)      NOT NULL,   -- S synthetic, A analytic
  data_inicio_validade     DATE    NOT NULL,
  data_fim_validade        DATE,
  conta_superior           VARCHAR2(30)  REFERENCES corvalis.plano_contas_referencial (codigo),
  nivel                    NUMBER(1,0) NOT NULL,
  natureza                 NUMBER(1,0) NOT NULL,
  data_ultima_atualizacao  DATE    NOT NULL
);

CREATE TABLE corvalis.beneficio_icms (
  codigo_beneficio         VARCHAR2(10) NOT NULL,
  uf                       CHAR(2)     NOT NULL,
  cst                      VARCHAR2(3)  NOT NULL,
  inicio_vigencia          DATE   NOT NULL,
  fim_vigencia             DATE,
  data_ultima_atualizacao  DATE   NOT NULL,
  operacao                 CHAR(1),
  PRIMARY KEY (codigo_beneficio, cst)
);
CREATE INDEX beneficio_icms_uf ON corvalis.beneficio_icms (uf);

CREATE TABLE corvalis.combustiveis_trib_monofasica (
  codigo_produto_anp  NUMBER(9,0)  NOT NULL PRIMARY KEY,
  descricao           VARCHAR2(500)  NOT NULL,
  pbio                NUMBER(1,0),
  origem_combustivel  NUMBER(1,0),
  unidade_tributavel  VARCHAR2(2),
  adrem_icms          NUMBER(12,4),
  inicio_vigencia     DATE     NOT NULL,
  fim_vigencia        DATE
);

CREATE TABLE corvalis.menu_desenv (
  codigo             NUMBER(10,0) NOT NULL PRIMARY KEY,
  descricao          VARCHAR2(50),
  pai                NUMBER(10,0),
  tipo               NUMBER(2,0),
  dll                VARCHAR2(40),
  comando            VARCHAR2(50),
  ordem              NUMBER(6,0),
  form               VARCHAR2(75),
  unit               VARCHAR2(75),
  codigo_opcao       VARCHAR2(10),
  modulo             VARCHAR2(30),
  versao_inicial     VARCHAR2(30),
  firedac            NUMBER(1,0),
  base_unit          VARCHAR2(30),
  categoria          VARCHAR2(10),
  processo           VARCHAR2(30),
  quarentena         NUMBER(1,0),
  data_quarentena    DATE,
  d7                 NUMBER(1,0),
  obsoleto           NUMBER(1,0)  DEFAULT 0,
  data_criacao       DATE,
  data_obsoleto      DATE,
  mig_xe102_check    NUMBER(1,0),
  mig_xe102_obs      VARCHAR2(80),
  err_extraoptions   NUMBER(1,0),
  err_resize         NUMBER(1,0)
);
CREATE INDEX menu_desenv_modulo ON corvalis.menu_desenv (modulo);
