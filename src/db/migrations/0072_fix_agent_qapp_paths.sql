-- +goose Up
-- Stored paths, install codes and ids follow the move from roles to agents.
UPDATE agents SET qapp_path = REPLACE(qapp_path, '/roles/', '/agents/') WHERE qapp_path LIKE '%/roles/%';
UPDATE workflows SET qapp_path = REPLACE(qapp_path, '/roles/', '/agents/') WHERE qapp_path LIKE '%/roles/%';
UPDATE agents SET kind = REPLACE(kind, 'ROLE-', 'AGNT-') WHERE kind LIKE 'ROLE-%';
UPDATE workflow_runs SET workflow_id = REPLACE(workflow_id, 'role:', 'agent:') WHERE workflow_id LIKE 'role:%';
-- Commands of scheduled bindings: "agent:{agent_id}:{binding}".
UPDATE cron_jobs SET command = REPLACE(command, 'role:', 'agent:') WHERE command LIKE 'role:%';
UPDATE OR IGNORE cron_jobs SET name = REPLACE(name, 'role-', 'agent-') WHERE name LIKE 'role-%';

-- +goose Down
-- Values are not moved back.
