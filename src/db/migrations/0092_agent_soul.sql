-- Who the agent is: voice, tone, personality, boundaries.
ALTER TABLE agents ADD COLUMN soul TEXT;
