-- +goose Up
-- Access tokens carry the generation of their user's sign-in; a password
-- change or reset moves it on, so every token issued before it stops working.
ALTER TABLE users ADD COLUMN token_generation INTEGER NOT NULL DEFAULT 0;

-- +goose Down
ALTER TABLE users DROP COLUMN token_generation;
