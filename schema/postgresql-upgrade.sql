-- Brings a database made by an older schema/postgresql.sql to the current one; run it once, as
-- the owner of the corvalis schema (it can be run again). The change mark of the fiscal tables
-- then runs with the owner's rights (the service's role needs no grant on
-- corvalis.fiscal_changes) and raises the count once per transaction.
CREATE OR REPLACE FUNCTION corvalis.fiscal_changed() RETURNS trigger LANGUAGE plpgsql
  SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS
  $$BEGIN
    IF current_setting('corvalis.fiscal_marked', true) IS DISTINCT FROM 'on' THEN
      UPDATE corvalis.fiscal_changes SET n = n + 1;
      PERFORM set_config('corvalis.fiscal_marked', 'on', true);  -- until the transaction ends
    END IF;
    RETURN NULL;
  END$$;
