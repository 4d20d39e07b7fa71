ALTER TABLE agents ADD COLUMN kinn_conv_id TEXT;
