-- The input values the user supplied; the input schema is in the front matter.
ALTER TABLE roles ADD COLUMN input_values TEXT NOT NULL DEFAULT '{}';
