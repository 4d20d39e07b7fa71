-- +goose Up
-- The model table becomes a global catalogue keyed by provider name, filled
-- from the model catalogue at start-up, instead of one list per credential.
CREATE TABLE provider_models_new (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    is_active INTEGER DEFAULT 1,
    is_default INTEGER DEFAULT 0,
    context_window INTEGER,
    input_price REAL,
    output_price REAL,
    capabilities TEXT,
    kind TEXT,
    preferred INTEGER DEFAULT 0,
    seeded_version TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE(provider, model_id)
);

INSERT INTO provider_models_new (id, provider, model_id, display_name, is_active, is_default, context_window,
                                 input_price, output_price, capabilities, created_at, updated_at)
SELECT id, profile_id, model_id, display_name, is_active, is_default, context_window,
       input_price, output_price, capabilities, created_at, updated_at
FROM provider_models;

DROP TABLE provider_models;
ALTER TABLE provider_models_new RENAME TO provider_models;

CREATE INDEX IF NOT EXISTS idx_provider_models_provider ON provider_models(provider, is_active);
CREATE INDEX IF NOT EXISTS idx_provider_models_default ON provider_models(provider, is_default);

-- +goose Down
-- The per-credential lists are not restored.
