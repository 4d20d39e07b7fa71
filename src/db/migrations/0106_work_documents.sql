-- +goose Up
-- Files an agent produces in a chat, and their numbered versions.
CREATE TABLE IF NOT EXISTS work_documents (
    id TEXT PRIMARY KEY,
    chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
    filename TEXT NOT NULL,
    kind TEXT NOT NULL, -- document, code, table, slides
    latest_version INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(chat_id, filename)
);
CREATE INDEX IF NOT EXISTS ix_work_documents_chat ON work_documents(chat_id);

CREATE TABLE IF NOT EXISTS work_document_versions (
    id TEXT PRIMARY KEY,
    document_id TEXT NOT NULL REFERENCES work_documents(id) ON DELETE CASCADE,
    version_number INTEGER NOT NULL,
    parent_version_id TEXT,
    url TEXT NOT NULL,
    content_hash TEXT,
    content_type TEXT,
    message_id TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(document_id, version_number)
);
CREATE INDEX IF NOT EXISTS ix_work_doc_versions_doc ON work_document_versions(document_id);

-- +goose Down
DROP TABLE IF EXISTS work_document_versions;
DROP TABLE IF EXISTS work_documents;
