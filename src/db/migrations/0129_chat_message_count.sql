-- +goose Up
-- Each chat keeps the number of its messages, so the chat list reads it from
-- the chat's own row instead of counting every message of every listed chat.
-- The triggers keep it true for every writer, the cascade of a deleted chat
-- included, and a chat row made for messages written before it (an adopted
-- older conversation) starts with their number.
ALTER TABLE chats ADD COLUMN message_count INTEGER NOT NULL DEFAULT 0;
UPDATE chats SET message_count = (SELECT COUNT(*) FROM chat_messages m WHERE m.chat_id = chats.id);

-- +goose StatementBegin
CREATE TRIGGER IF NOT EXISTS chat_messages_count_ai AFTER INSERT ON chat_messages BEGIN
    UPDATE chats SET message_count = message_count + 1 WHERE id = new.chat_id;
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER IF NOT EXISTS chat_messages_count_ad AFTER DELETE ON chat_messages BEGIN
    UPDATE chats SET message_count = message_count - 1 WHERE id = old.chat_id;
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER IF NOT EXISTS chat_messages_count_au AFTER UPDATE ON chat_messages
WHEN new.chat_id IS NOT old.chat_id BEGIN
    UPDATE chats SET message_count = message_count - 1 WHERE id = old.chat_id;
    UPDATE chats SET message_count = message_count + 1 WHERE id = new.chat_id;
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER IF NOT EXISTS chats_message_count_ai AFTER INSERT ON chats BEGIN
    UPDATE chats SET message_count = (SELECT COUNT(*) FROM chat_messages m WHERE m.chat_id = new.id)
    WHERE id = new.id;
END;
-- +goose StatementEnd

-- +goose Down
DROP TRIGGER IF EXISTS chats_message_count_ai;
DROP TRIGGER IF EXISTS chat_messages_count_au;
DROP TRIGGER IF EXISTS chat_messages_count_ad;
DROP TRIGGER IF EXISTS chat_messages_count_ai;
ALTER TABLE chats DROP COLUMN message_count;
