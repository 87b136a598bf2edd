-- Schema corvalis for PostgreSQL. Date-times are timestamp without time zone;
-- decimals are numeric, exact.
CREATE SCHEMA IF NOT EXISTS corvalis;

CREATE TABLE corvalis.ncm (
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

CREATE TABLE corvalis.plano_contas_referencial (
  codigo                   VARCHAR(30)  NOT NULL PRIMARY KEY,
  descricao                VARCHAR(200) NOT NULL,
  tipo                     CHAR(1)      NOT NULL,   -- S synthetic, A analytic
  data_inicio_validade     TIMESTAMP    NOT NULL,
  data_fim_validade        TIMESTAMP,
  conta_superior           VARCHAR(30)  REFERENCES corvalis.plano_contas_referencial (codigo),
  nivel                    NUMERIC(1,0) NOT NULL,
  natureza                 NUMERIC(1,0) NOT NULL,
  data_ultima_atualizacao  TIMESTAMP    NOT NULL
);

CREATE TABLE corvalis.beneficio_icms (
  codigo_beneficio         VARCHAR(10) NOT NULL,
  uf                       CHAR(2)     NOT NULL,
  cst                      VARCHAR(3)  NOT NULL,
  inicio_vigencia          TIMESTAMP   NOT NULL,
  fim_vigencia             TIMESTAMP,
  data_ultima_atualizacao  TIMESTAMP   NOT NULL,
  operacao                 CHAR(1),
  PRIMARY KEY (codigo_beneficio, cst)
);
CREATE INDEX beneficio_icms_uf ON corvalis.beneficio_icms (uf);

CREATE TABLE corvalis.combustiveis_trib_monofasica (
  codigo_produto_anp  NUMERIC(9,0)  NOT NULL PRIMARY KEY,
  descricao           VARCHAR(500)  NOT NULL,
  pbio                NUMERIC(1,0),
  origem_combustivel  NUMERIC(1,0),
  unidade_tributavel  VARCHAR(2),
  adrem_icms          NUMERIC(12,4),
  inicio_vigencia     TIMESTAMP     NOT NULL,
  fim_vigencia        TIMESTAMP
);

CREATE TABLE corvalis.menu_desenv (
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
CREATE INDEX menu_desenv_modulo ON corvalis.menu_desenv (modulo);

-- A count of the transactions that changed the fiscal tables (and the menu, which ApplyChanges
-- writes), raised in the writing transaction, so that the instances keeping their replies see
-- a commit on the next call (one row, read per call). The count is raised once per
-- transaction, however many statements it runs (a delta of 20,000 rows rewrites the row once,
-- not 20,000 times), with the owner's rights: the service's role needs no grant on it.
-- schema/postgresql-upgrade.sql brings an older database's function to this one.
CREATE TABLE corvalis.fiscal_changes (n BIGINT NOT NULL);
INSERT INTO corvalis.fiscal_changes VALUES (0);
CREATE OR REPLACE FUNCTION corvalis.fiscal_changed() RETURNS trigger LANGUAGE plpgsql
  SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS
  $$BEGIN
    IF current_setting('corvalis.fiscal_marked', true) IS DISTINCT FROM 'on' THEN
      UPDATE corvalis.fiscal_changes SET n = n + 1;
      PERFORM set_config('corvalis.fiscal_marked', 'on', true);  -- until the transaction ends
    END IF;
    RETURN NULL;
  END$$;
CREATE TRIGGER ncm_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON corvalis.ncm
  FOR EACH STATEMENT EXECUTE FUNCTION corvalis.fiscal_changed();
CREATE TRIGGER plano_contas_referencial_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE
  ON corvalis.plano_contas_referencial FOR EACH STATEMENT EXECUTE FUNCTION corvalis.fiscal_changed();
CREATE TRIGGER beneficio_icms_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON corvalis.beneficio_icms
  FOR EACH STATEMENT EXECUTE FUNCTION corvalis.fiscal_changed();
CREATE TRIGGER combustiveis_trib_monofasica_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE
  ON corvalis.combustiveis_trib_monofasica FOR EACH STATEMENT EXECUTE FUNCTION corvalis.fiscal_changed();
CREATE TRIGGER menu_desenv_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON corvalis.menu_desenv
  FOR EACH STATEMENT EXECUTE FUNCTION corvalis.fiscal_changed();

-- Sessions shared by several instances of the service ([Sessions] Store = "PostgreSQL").
-- In a schema of their own, apart from the data: a role that reads corvalis (a report, a
-- dump of the data) is given nothing here and does not see the table. Only the role the
-- instances use for sessions gets it, with exactly these grants (see the README):
--   GRANT USAGE ON SCHEMA corvalis_sessions TO corvalis_ws_sessions;
--   GRANT SELECT, INSERT, UPDATE, DELETE ON corvalis_sessions.ds_sessions TO corvalis_ws_sessions;
-- A row holds the SHA-256 of its session id, never the id, and a seal that only the instances'
-- configuration can make: reading the table opens no session and writing one mints none.
-- Unlogged: a session is not worth a WAL write, and a crash of the database server ending
-- every session is acceptable. Times are the database server's clock. To keep the sessions
-- in a database of their own, run these statements there. An older table (corvalis.ds_sessions,
-- ids in clear) is not read: drop it after the upgrade (its sessions end; clients log in again).
CREATE SCHEMA IF NOT EXISTS corvalis_sessions;
REVOKE ALL ON SCHEMA corvalis_sessions FROM PUBLIC;
CREATE UNLOGGED TABLE corvalis_sessions.ds_sessions (
  id             VARCHAR(64)  NOT NULL PRIMARY KEY,  -- SHA-256 of the session id, hex
  user_name      TEXT         NOT NULL,
  roles          TEXT         NOT NULL,   -- one per line
  seal           TEXT         NOT NULL,   -- HMAC of id, user, roles and opened under the account's secret
  opened         TIMESTAMPTZ  NOT NULL,
  last_activity  TIMESTAMPTZ  NOT NULL,
  used           BOOLEAN      NOT NULL    -- named by a request since it was opened
);
REVOKE ALL ON corvalis_sessions.ds_sessions FROM PUBLIC;
CREATE INDEX ds_sessions_last_activity ON corvalis_sessions.ds_sessions (last_activity);
CREATE INDEX ds_sessions_opened ON corvalis_sessions.ds_sessions (opened);
CREATE INDEX ds_sessions_user_name ON corvalis_sessions.ds_sessions (user_name);
-- Every row that ends or changes is told to the instances on channel corvalis_sessions (its
-- id; "*" when the table is emptied), so that they may answer lookups from what they hold.
CREATE FUNCTION corvalis_sessions.ds_sessions_notify() RETURNS trigger LANGUAGE plpgsql AS
  $$BEGIN PERFORM pg_notify('corvalis_sessions', OLD.id); RETURN NULL; END$$;
CREATE FUNCTION corvalis_sessions.ds_sessions_notify_all() RETURNS trigger LANGUAGE plpgsql AS
  $$BEGIN PERFORM pg_notify('corvalis_sessions', '*'); RETURN NULL; END$$;
CREATE TRIGGER ds_sessions_notify
  AFTER DELETE OR UPDATE OF id, user_name, roles, seal, opened ON corvalis_sessions.ds_sessions
  FOR EACH ROW EXECUTE FUNCTION corvalis_sessions.ds_sessions_notify();
CREATE TRIGGER ds_sessions_notify_all AFTER TRUNCATE ON corvalis_sessions.ds_sessions
  FOR EACH STATEMENT EXECUTE FUNCTION corvalis_sessions.ds_sessions_notify_all();
