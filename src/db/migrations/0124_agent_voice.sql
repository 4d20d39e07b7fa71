-- Voice id for realtime voice calls; '' means the server's default voice.
ALTER TABLE agents ADD COLUMN voice TEXT NOT NULL DEFAULT '';
