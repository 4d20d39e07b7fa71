-- +goose Up
-- Roles are agents from here on.
DROP INDEX IF EXISTS idx_role_workflows_role_id;
DROP INDEX IF EXISTS idx_role_workflows_unique;
DROP INDEX IF EXISTS idx_roles_name;

ALTER TABLE roles RENAME TO agents;
ALTER TABLE role_workflows RENAME TO agent_workflows;
ALTER TABLE agents RENAME COLUMN role_md TO agent_md;
ALTER TABLE agent_workflows RENAME COLUMN role_id TO agent_id;

CREATE INDEX IF NOT EXISTS idx_agent_workflows_agent_id ON agent_workflows(agent_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_agent_workflows_unique ON agent_workflows(agent_id, binding_name);
CREATE INDEX IF NOT EXISTS idx_agents_name ON agents(name);

-- +goose Down
DROP INDEX IF EXISTS idx_agents_name;
DROP INDEX IF EXISTS idx_agent_workflows_unique;
DROP INDEX IF EXISTS idx_agent_workflows_agent_id;
ALTER TABLE agent_workflows RENAME COLUMN agent_id TO role_id;
ALTER TABLE agents RENAME COLUMN agent_md TO role_md;
ALTER TABLE agent_workflows RENAME TO role_workflows;
ALTER TABLE agents RENAME TO roles;
