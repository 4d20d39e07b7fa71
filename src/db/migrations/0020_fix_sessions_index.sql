-- One scope can hold several named sessions.
DROP INDEX IF EXISTS idx_sessions_scope;
CREATE UNIQUE INDEX IF NOT EXISTS idx_sessions_scope ON sessions(name, scope, scope_id);
