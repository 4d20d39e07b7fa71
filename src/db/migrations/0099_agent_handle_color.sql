-- The agent's handle ("bot_" followed by the chosen handle) and colour on the Kinn.
ALTER TABLE agents ADD COLUMN handle TEXT;
ALTER TABLE agents ADD COLUMN color TEXT;
