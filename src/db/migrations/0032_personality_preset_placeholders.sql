-- The runtime puts the agent's own name in place of {name}.
UPDATE personality_presets
SET system_prompt = REPLACE(system_prompt, 'You are Orvo,', 'You are {name},')
WHERE system_prompt LIKE '%You are Orvo,%';
