-- A table that only an early form of the tracking lists created.
DROP TABLE IF EXISTS task_items;
