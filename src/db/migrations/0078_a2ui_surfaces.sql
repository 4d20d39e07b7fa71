-- +goose Up
-- Agent-to-UI surfaces, kept so that they survive a restart: one per view
-- and agent.
CREATE TABLE IF NOT EXISTS a2ui_surfaces (
    id TEXT PRIMARY KEY,
    agent_id TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
    view_id TEXT NOT NULL,
    surface_type TEXT NOT NULL DEFAULT 'panel', -- panel, window, overlay
    components TEXT,
    data_model TEXT,
    window_geometry TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX idx_a2ui_surfaces_agent ON a2ui_surfaces(agent_id);
CREATE UNIQUE INDEX idx_a2ui_surfaces_agent_view ON a2ui_surfaces(agent_id, view_id);

-- +goose Down
DROP TABLE IF EXISTS a2ui_surfaces;
