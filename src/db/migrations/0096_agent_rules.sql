-- Behaviour constraints and guard rails of the agent.
ALTER TABLE agents ADD COLUMN rules TEXT;
