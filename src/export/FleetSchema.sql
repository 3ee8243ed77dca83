-- The fleet database of ravlon-export load, version 1. ravlon-export load --init runs it in one
-- transaction; everything lives in the schemas ravlon (tables, functions) and ravlon_current
-- (each machine's latest scan). A later version appends its own steps to the ones before.

CREATE SCHEMA ravlon;
CREATE SCHEMA ravlon_current;

CREATE TABLE ravlon.meta (
    name text PRIMARY KEY,
    value text NOT NULL
);

-- Package versions compare as dpkg compares them where the debversion extension is there.
DO $$
BEGIN
    IF to_regtype('debversion') IS NULL
       AND EXISTS (SELECT 1 FROM pg_available_extensions WHERE name = 'debversion') THEN
        BEGIN
            CREATE EXTENSION debversion;
        EXCEPTION WHEN insufficient_privilege THEN
            RAISE NOTICE 'the debversion extension needs a superuser: versions are stored as text';
        END;
    END IF;
    IF to_regtype('debversion') IS NOT NULL THEN
        CREATE DOMAIN ravlon.version AS debversion;
        INSERT INTO ravlon.meta VALUES ('version_type', 'debversion');
    ELSE
        CREATE DOMAIN ravlon.version AS text;
        INSERT INTO ravlon.meta VALUES ('version_type', 'text');
    END IF;
END
$$;

CREATE TABLE ravlon.machines (
    machine_id text PRIMARY KEY,
    host_name text,
    os text,
    first_seen timestamptz NOT NULL,
    last_seen timestamptz NOT NULL,
    latest_scan bigint
);
CREATE INDEX ON ravlon.machines (last_seen);

-- tables: {"<table>": {"version": "1.0", "key": ["Name"], "rows": 1000}, ...} as the report has
-- them; the key columns are those of the table's first row.
CREATE TABLE ravlon.scans (
    scan_id bigserial PRIMARY KEY,
    machine_id text NOT NULL REFERENCES ravlon.machines ON DELETE CASCADE,
    scan_time timestamptz NOT NULL,
    digest text NOT NULL,
    scanner_version text,
    host_name text,
    os text,
    tables jsonb NOT NULL,
    loaded_at timestamptz NOT NULL DEFAULT now(),
    UNIQUE (machine_id, scan_time, digest)
);

-- Rows on their way in: written by COPY and moved out by ravlon.load_scan in the same
-- transaction, so no row here is ever seen by another session. For a typed table data holds the
-- columns the table has and extra the others; row_hash is the digest of the whole row, so that
-- an unchanged row is known without comparing its columns.
CREATE UNLOGGED TABLE ravlon.staging (
    "table" text NOT NULL,
    row_no integer NOT NULL,
    row_hash uuid NOT NULL,
    key jsonb NOT NULL,
    data jsonb NOT NULL,
    extra jsonb,
    txid bigint NOT NULL DEFAULT txid_current()
);
CREATE INDEX ON ravlon.staging (txid, "table");
-- Every load leaves its staged rows dead: vacuumed at once, they never pile up.
ALTER TABLE ravlon.staging SET (autovacuum_vacuum_scale_factor = 0,
                                autovacuum_vacuum_threshold = 5000,
                                autovacuum_vacuum_cost_delay = 0);

-- The tables of the shipped configuration, one typed table each: the report's columns (extra:
-- the columns of a row that the table does not have, as JSON), plus the scan and the row's place
-- in the report. Rows of a scan are written by ravlon.load_scan and removed by ravlon.prune
-- only, so scan_id needs no foreign key, whose check per row would double the cost of a load.
CREATE TABLE ravlon.typed_tables (name text PRIMARY KEY);
INSERT INTO ravlon.typed_tables
VALUES ('Software'), ('System'), ('RpmSoftware'), ('PythonPackages'), ('Flatpaks'), ('Snaps');

CREATE TABLE ravlon."Software" (
    scan_id bigint NOT NULL,
    row_no integer NOT NULL,
    row_hash uuid NOT NULL,
    "Name" text, "Version" ravlon.version, "Architecture" text, "Source" text,
    "SourceVersion" ravlon.version, "Section" text, "Priority" text, "InstalledSize" text,
    "Maintainer" text, "Homepage" text, "Summary" text, "Status" text, "LastModified" text,
    "Signature" text, "Purl" text, "License" text,
    extra jsonb,
    PRIMARY KEY (scan_id, row_no)
);
CREATE INDEX ON ravlon."Software" ("Name", scan_id);

CREATE TABLE ravlon."System" (
    scan_id bigint NOT NULL,
    row_no integer NOT NULL,
    row_hash uuid NOT NULL,
    "Hostname" text, "OsId" text, "OsName" text, "OsVersion" text, "OsVersionId" text,
    "OsPrettyName" text, "OsCodename" text, "KernelName" text, "KernelRelease" text,
    "KernelVersion" text, "Machine" text, "HwVendor" text, "HwProduct" text, "HwVersion" text,
    "HwSerial" text, "HwUuid" text, "BoardVendor" text, "BoardName" text, "BiosVendor" text,
    "BiosVersion" text, "BiosDate" text, "CpuModel" text, "CpuCount" text, "MemoryTotal" text,
    "MachineId" text, "DebianVersion" text, "Virtual" text,
    extra jsonb,
    PRIMARY KEY (scan_id, row_no)
);

CREATE TABLE ravlon."RpmSoftware" (
    scan_id bigint NOT NULL,
    row_no integer NOT NULL,
    row_hash uuid NOT NULL,
    "Name" text, "Version" text, "Release" text, "Epoch" text, "Architecture" text,
    "Summary" text, "License" text, "Vendor" text, "Url" text, "InstallTime" text, "Size" text,
    "SourceRpm" text, "Purl" text, "Signature" text,
    extra jsonb,
    PRIMARY KEY (scan_id, row_no)
);
CREATE INDEX ON ravlon."RpmSoftware" ("Name", scan_id);

CREATE TABLE ravlon."PythonPackages" (
    scan_id bigint NOT NULL,
    row_no integer NOT NULL,
    row_hash uuid NOT NULL,
    "Package" text, "Name" text, "Version" text, "Summary" text, "License" text,
    "LicenseExpression" text, "Author" text, "AuthorEmail" text, "HomePage" text,
    "RequiresPython" text, "Location" text, "Installer" text, "Purl" text,
    extra jsonb,
    PRIMARY KEY (scan_id, row_no)
);
CREATE INDEX ON ravlon."PythonPackages" ("Package", scan_id);

CREATE TABLE ravlon."Flatpaks" (
    scan_id bigint NOT NULL,
    row_no integer NOT NULL,
    row_hash uuid NOT NULL,
    "Ref" text, "Id" text, "Kind" text, "Arch" text, "Branch" text, "Name" text,
    "Version" text, "License" text, "Summary" text, "Origin" text, "Commit" text,
    "InstalledSize" text, "Runtime" text, "Installation" text, "User" text,
    extra jsonb,
    PRIMARY KEY (scan_id, row_no)
);

CREATE TABLE ravlon."Snaps" (
    scan_id bigint NOT NULL,
    row_no integer NOT NULL,
    row_hash uuid NOT NULL,
    "Name" text, "Version" text, "Revision" text, "Channel" text, "Notes" text, "Status" text,
    "Type" text, "Base" text, "Confinement" text, "Grade" text, "License" text, "Summary" text,
    "SnapId" text,
    extra jsonb,
    PRIMARY KEY (scan_id, row_no)
);

-- Every other table (users' own configurations): key holds the key columns, data every column.
CREATE TABLE ravlon.rows (
    scan_id bigint NOT NULL,
    "table" text NOT NULL,
    row_no integer NOT NULL,
    row_hash uuid NOT NULL,
    key jsonb NOT NULL,
    data jsonb NOT NULL,
    PRIMARY KEY (scan_id, "table", row_no)
);

-- What changed between a machine's consecutive scans, as ravlon-export diff finds it: rows
-- matched by the table's key columns (whole rows without any), the n-th of a key with the n-th.
-- added: new holds the row; removed: old holds it; changed: old and new hold the changed
-- columns only (a column missing on one side is absent there).
-- The licences of each machine's latest scan, per table that has a "License" column, kept by
-- ravlon.load_scan: "which licences are deployed where" reads a row per machine and licence
-- instead of every package of the fleet.
CREATE TABLE ravlon.licence_use (
    machine_id text NOT NULL REFERENCES ravlon.machines ON DELETE CASCADE,
    "table" text NOT NULL,
    licence text NOT NULL,
    packages integer NOT NULL,
    PRIMARY KEY (machine_id, "table", licence)
);

CREATE TABLE ravlon.changes (
    scan_id bigint NOT NULL,
    previous_scan bigint NOT NULL,
    machine_id text NOT NULL,
    scan_time timestamptz NOT NULL,
    "table" text NOT NULL,
    change text NOT NULL CHECK (change IN ('added', 'removed', 'changed')),
    key jsonb NOT NULL,
    old jsonb,
    new jsonb
);
CREATE INDEX ON ravlon.changes (scan_time);
CREATE INDEX ON ravlon.changes (machine_id, scan_time);
CREATE INDEX ON ravlon.changes (scan_id);

CREATE VIEW ravlon_current.scans AS
    SELECT s.* FROM ravlon.machines m JOIN ravlon.scans s ON s.scan_id = m.latest_scan;

CREATE VIEW ravlon_current.rows AS
    SELECT m.machine_id, m.host_name, r.*
    FROM ravlon.machines m JOIN ravlon.rows r ON r.scan_id = m.latest_scan;

DO $$
DECLARE
    t text;
BEGIN
    FOR t IN SELECT name FROM ravlon.typed_tables LOOP
        EXECUTE format('CREATE VIEW ravlon_current.%I AS SELECT m.machine_id, m.host_name, r.* '
                       'FROM ravlon.machines m JOIN ravlon.%I r ON r.scan_id = m.latest_scan',
                       t, t);
    END LOOP;
END
$$;

-- The columns of the typed tables, in order: the loader sends these as data, the rest as extra.
CREATE VIEW ravlon.typed_columns AS
    SELECT t.name AS table_name, a.attname::text AS column_name, a.attnum AS position,
           format_type(a.atttypid, a.atttypmod) AS type
    FROM ravlon.typed_tables t
    JOIN pg_attribute a ON a.attrelid = format('ravlon.%I', t.name)::regclass
    WHERE a.attnum > 0 AND NOT a.attisdropped
          AND a.attname NOT IN ('scan_id', 'row_no', 'row_hash', 'extra');

-- The key of a row as an object of its key columns ("" for one it lacks); the whole row when
-- the table has no key columns.
CREATE FUNCTION ravlon.row_key(data jsonb, key_columns jsonb) RETURNS jsonb
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE
        WHEN key_columns IS NULL OR jsonb_array_length(key_columns) = 0 THEN data
        ELSE (SELECT jsonb_object_agg(k, coalesce(data -> k, '""'::jsonb))
              FROM jsonb_array_elements_text(key_columns) AS k)
    END
$$;

-- The columns of a whose values differ in b, with a's values.
CREATE FUNCTION ravlon.changed_part(a jsonb, b jsonb) RETURNS jsonb
LANGUAGE sql IMMUTABLE AS $$
    SELECT coalesce(jsonb_object_agg(k, a -> k), '{}'::jsonb)
    FROM jsonb_object_keys(a) AS k
    WHERE a -> k IS DISTINCT FROM b -> k
$$;

-- The licences of a licence list as reports have it: dpkg's, split at commas and " AND ". Its
-- own settings keep it from being inlined, so that the planner counts two rows a list.
CREATE FUNCTION ravlon.licences(list text) RETURNS SETOF text
LANGUAGE sql IMMUTABLE STRICT ROWS 2 SET search_path = pg_catalog AS $$
    SELECT l FROM regexp_split_to_table(list, '\s*,\s*|\s+AND\s+') AS l WHERE l <> ''
$$;

-- For one table: the text of a query of (key, row_no, row_hash) of the rows of the scan in
-- parameter, the key under key_columns.
CREATE FUNCTION ravlon.keys_query(tbl text, key_columns jsonb, parameter text) RETURNS text
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    key text;
BEGIN
    IF NOT EXISTS (SELECT 1 FROM ravlon.typed_tables WHERE name = tbl) THEN
        RETURN format('SELECT ravlon.row_key(r.data, %L::jsonb) AS key, r.row_no, r.row_hash '
                      'FROM ravlon.rows r WHERE r.scan_id = %s AND r."table" = %L',
                      coalesce(key_columns, '[]'), parameter, tbl);
    END IF;
    SELECT 'jsonb_build_object(' ||
           string_agg(format('%L, coalesce(%s, '''')', k.name,
                             CASE WHEN c.column_name IS NOT NULL THEN format('r.%I::text', k.name)
                                  ELSE format('r.extra ->> %L', k.name) END),
                      ', ' ORDER BY k.position) || ')'
    INTO key
    FROM jsonb_array_elements_text(coalesce(key_columns, '[]')) WITH ORDINALITY AS k(name, position)
    LEFT JOIN ravlon.typed_columns c ON c.table_name = tbl AND c.column_name = k.name;
    RETURN format('SELECT %s AS key, r.row_no, r.row_hash FROM ravlon.%I r WHERE r.scan_id = %s',
                  coalesce(key, ravlon.row_query(tbl, 'r.scan_id', 'r.row_no')), tbl, parameter);
END
$$;

-- For one table: the text of an expression of one row of a scan as the report had it, an object
-- of column names and values; scan and row_no are expressions.
CREATE FUNCTION ravlon.row_query(tbl text, scan text, row_no text) RETURNS text
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM ravlon.typed_tables WHERE name = tbl) THEN
        RETURN format('(SELECT x.data FROM ravlon.rows x WHERE x.scan_id = %s AND x."table" = %L '
                      'AND x.row_no = %s)', scan, tbl, row_no);
    END IF;
    RETURN format('(SELECT jsonb_strip_nulls(to_jsonb(x) - ''scan_id'' - ''row_no'' - ''row_hash'' '
                  '- ''extra'') || coalesce(x.extra, ''{}'') FROM ravlon.%I x '
                  'WHERE x.scan_id = %s AND x.row_no = %s)', tbl, scan, row_no);
END
$$;

CREATE FUNCTION ravlon.record_changes(old_scan bigint, new_scan bigint) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    o ravlon.scans;
    n ravlon.scans;
    tbl text;
BEGIN
    SELECT * INTO STRICT o FROM ravlon.scans WHERE scan_id = old_scan;
    SELECT * INTO STRICT n FROM ravlon.scans WHERE scan_id = new_scan;
    -- The Scan table tells of the scan, not of the machine: it changes every time.
    FOR tbl IN SELECT t FROM (SELECT jsonb_object_keys(o.tables) UNION
                              SELECT jsonb_object_keys(n.tables)) AS k(t)
               WHERE t <> 'Scan' LOOP
        -- Rows whose digests agree are equal; only the others are read whole and compared.
        EXECUTE format(
            'WITH a AS (SELECT q.*, row_number() OVER (PARTITION BY q.key ORDER BY q.row_no) AS nth '
            '           FROM (%s) q), '
            '     b AS (SELECT q.*, row_number() OVER (PARTITION BY q.key ORDER BY q.row_no) AS nth '
            '           FROM (%s) q), '
            '     d AS MATERIALIZED (SELECT coalesce(b.key, a.key) AS key, %s AS old_data, %s AS new_data '
            '           FROM a FULL JOIN b ON a.key = b.key AND a.nth = b.nth AND $3 '
            '           WHERE a.row_hash IS DISTINCT FROM b.row_hash) '
            'INSERT INTO ravlon.changes '
            'SELECT $2, $1, $4, $5, $6, c.* FROM ('
            '    SELECT CASE WHEN new_data IS NULL THEN ''removed'' '
            '                WHEN old_data IS NULL THEN ''added'' ELSE ''changed'' END AS change, '
            '           key, '
            '           CASE WHEN new_data IS NULL THEN old_data WHEN old_data IS NULL THEN NULL '
            '                ELSE ravlon.changed_part(old_data, new_data) END AS old, '
            '           CASE WHEN old_data IS NULL THEN new_data WHEN new_data IS NULL THEN NULL '
            '                ELSE ravlon.changed_part(new_data, old_data) END AS new '
            '    FROM d) c '
            'WHERE c.change <> ''changed'' OR c.old <> ''{}'' OR c.new <> ''{}''',
            ravlon.keys_query(tbl, o.tables -> tbl -> 'key', '$1'),
            ravlon.keys_query(tbl, n.tables -> tbl -> 'key', '$2'),
            ravlon.row_query(tbl, '$1', 'a.row_no'), ravlon.row_query(tbl, '$2', 'b.row_no'))
        USING o.scan_id, n.scan_id,
              coalesce(o.tables -> tbl -> 'key' = n.tables -> tbl -> 'key', false),
              n.machine_id, n.scan_time, tbl;
    END LOOP;
END
$$;

-- Moves this transaction's staged rows in as a new scan of the machine and records what changed
-- against the scan before it (and, for a scan that arrives late, the one after it). Null when
-- the machine already has this scan: the caller rolls back.
CREATE FUNCTION ravlon.load_scan(machine text, host text, operating_system text,
                                 scanned timestamptz, report_digest text, scanner text,
                                 report_tables jsonb) RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    scan bigint;
    previous bigint;
    following bigint;
    tbl text;
    targets text;
    sources text;
BEGIN
    -- The machine's row is locked until commit: loads of one machine follow one another.
    INSERT INTO ravlon.machines AS m (machine_id, host_name, os, first_seen, last_seen)
    VALUES (machine, host, operating_system, scanned, scanned)
    ON CONFLICT (machine_id) DO UPDATE SET first_seen = least(m.first_seen, excluded.first_seen),
                                           last_seen = greatest(m.last_seen, excluded.last_seen);
    INSERT INTO ravlon.scans (machine_id, scan_time, digest, scanner_version, host_name, os, tables)
    VALUES (machine, scanned, report_digest, scanner, host, operating_system, report_tables)
    ON CONFLICT DO NOTHING
    RETURNING scan_id INTO scan;
    IF scan IS NULL THEN
        RETURN NULL;
    END IF;

    FOR tbl IN SELECT t.name FROM ravlon.typed_tables t WHERE report_tables ? t.name LOOP
        SELECT string_agg(format('%I', c.column_name), ', ' ORDER BY c.position),
               string_agg(format('p.%I', c.column_name), ', ' ORDER BY c.position)
        INTO targets, sources
        FROM ravlon.typed_columns c WHERE c.table_name = tbl;
        EXECUTE format('INSERT INTO ravlon.%I (scan_id, row_no, row_hash, %s, extra) '
                       'SELECT $1, s.row_no, s.row_hash, %s, s.extra '
                       'FROM ravlon.staging s, jsonb_populate_record(NULL::ravlon.%I, s.data) p '
                       'WHERE s.txid = txid_current() AND s."table" = $2',
                       tbl, targets, sources, tbl)
            USING scan, tbl;
    END LOOP;
    INSERT INTO ravlon.rows (scan_id, "table", row_no, row_hash, key, data)
    SELECT scan, s."table", s.row_no, s.row_hash, s.key, s.data
    FROM ravlon.staging s
    WHERE s.txid = txid_current()
          AND NOT EXISTS (SELECT 1 FROM ravlon.typed_tables t WHERE t.name = s."table");
    DELETE FROM ravlon.staging WHERE txid = txid_current();

    SELECT s.scan_id INTO previous FROM ravlon.scans s
    WHERE s.machine_id = machine AND (s.scan_time, s.scan_id) < (scanned, scan)
    ORDER BY s.scan_time DESC, s.scan_id DESC LIMIT 1;
    SELECT s.scan_id INTO following FROM ravlon.scans s
    WHERE s.machine_id = machine AND (s.scan_time, s.scan_id) > (scanned, scan)
    ORDER BY s.scan_time, s.scan_id LIMIT 1;
    IF previous IS NOT NULL THEN
        PERFORM ravlon.record_changes(previous, scan);
    END IF;
    IF following IS NOT NULL THEN
        DELETE FROM ravlon.changes WHERE scan_id = following;
        PERFORM ravlon.record_changes(scan, following);
    ELSE
        UPDATE ravlon.machines SET latest_scan = scan, host_name = host, os = operating_system
        WHERE machine_id = machine;
        DELETE FROM ravlon.licence_use WHERE machine_id = machine;
        FOR tbl IN SELECT c.table_name FROM ravlon.typed_columns c
                   WHERE c.column_name = 'License' AND report_tables ? c.table_name LOOP
            EXECUTE format('INSERT INTO ravlon.licence_use '
                           'SELECT $1, $2, l, count(*) FROM ravlon.%I r, ravlon.licences(r."License") l '
                           'WHERE r.scan_id = $3 GROUP BY l', tbl)
                USING machine, tbl, scan;
        END LOOP;
    END IF;
    RETURN scan;
END
$$;

-- True when the machine already has this scan: a loader skips it without sending its rows.
CREATE FUNCTION ravlon.is_loaded(machine text, scanned timestamptz, report_digest text)
RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
    SELECT EXISTS (SELECT 1 FROM ravlon.scans
                   WHERE machine_id = machine AND scan_time = scanned AND digest = report_digest)
$$;

-- Retention: removes the scans of each machine that are neither among its keep_scans newest nor
-- younger than keep_days days (a null setting protects nothing); the newest scan always stays.
-- Their changes go with them, unless younger than keep_changes_days days: the history of a
-- large fleet lives in the changes far longer than its full rows.
CREATE FUNCTION ravlon.prune(keep_scans integer, keep_days integer, keep_changes_days integer)
RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    pruned bigint[];
    tbl text;
BEGIN
    IF keep_scans IS NULL AND keep_days IS NULL THEN
        RAISE EXCEPTION 'prune needs a number of scans or days to keep';
    END IF;
    -- Loads wait: none records changes against a scan that goes.
    PERFORM 1 FROM ravlon.machines FOR UPDATE;
    SELECT coalesce(array_agg(r.scan_id), '{}') INTO pruned
    FROM (SELECT scan_id, scan_time,
                 row_number() OVER (PARTITION BY machine_id
                                    ORDER BY scan_time DESC, scan_id DESC) AS newest
          FROM ravlon.scans) r
    WHERE r.newest > 1
          AND (keep_scans IS NULL OR r.newest > keep_scans)
          AND (keep_days IS NULL OR r.scan_time < now() - keep_days * interval '1 day');
    FOR tbl IN SELECT name FROM ravlon.typed_tables LOOP
        EXECUTE format('DELETE FROM ravlon.%I WHERE scan_id = ANY ($1)', tbl) USING pruned;
    END LOOP;
    DELETE FROM ravlon.rows WHERE scan_id = ANY (pruned);
    DELETE FROM ravlon.changes
    WHERE scan_id = ANY (pruned)
          AND (keep_changes_days IS NULL OR scan_time < now() - keep_changes_days * interval '1 day');
    DELETE FROM ravlon.scans WHERE scan_id = ANY (pruned);
    RETURN cardinality(pruned);
END
$$;

-- The roles of the documentation, where they exist: a loader may only stage rows and call the
-- loading functions, a reader may read everything. The loader never names txid: a staged row
-- belongs to the transaction that wrote it, so no loader can slip rows into another's load.
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA ravlon FROM PUBLIC;
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'ravlon_loader') THEN
        GRANT USAGE ON SCHEMA ravlon TO ravlon_loader;
        GRANT SELECT ON ravlon.meta, ravlon.typed_columns TO ravlon_loader;
        GRANT INSERT ("table", row_no, row_hash, key, data, extra) ON ravlon.staging
            TO ravlon_loader;
        GRANT EXECUTE ON FUNCTION ravlon.load_scan(text, text, text, timestamptz, text, text, jsonb),
                                  ravlon.is_loaded(text, timestamptz, text) TO ravlon_loader;
    END IF;
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'ravlon_reader') THEN
        GRANT USAGE ON SCHEMA ravlon, ravlon_current TO ravlon_reader;
        GRANT SELECT ON ALL TABLES IN SCHEMA ravlon, ravlon_current TO ravlon_reader;
        REVOKE SELECT ON ravlon.staging FROM ravlon_reader;
        GRANT EXECUTE ON FUNCTION ravlon.row_key(jsonb, jsonb), ravlon.changed_part(jsonb, jsonb),
                                  ravlon.licences(text)
            TO ravlon_reader;
    END IF;
END
$$;
