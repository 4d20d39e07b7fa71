-- +goose Up
-- Team members name agents.
CREATE TABLE commander_team_members_new (
    team_id TEXT NOT NULL REFERENCES commander_teams(id) ON DELETE CASCADE,
    agent_id TEXT NOT NULL,
    PRIMARY KEY (team_id, agent_id)
);
INSERT INTO commander_team_members_new (team_id, agent_id)
SELECT team_id, role_id FROM commander_team_members;
DROP TABLE commander_team_members;
ALTER TABLE commander_team_members_new RENAME TO commander_team_members;

-- +goose Down
-- The column keeps its new name.
