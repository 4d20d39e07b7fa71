-- +goose Up
-- What the agent knows about its person, the main agent's own profile (one
-- row), and the personality presets it can follow.
CREATE TABLE user_profiles (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    display_name TEXT,
    bio TEXT,
    location TEXT,
    timezone TEXT,
    occupation TEXT,
    interests TEXT,
    communication_style TEXT, -- formal, casual, adaptive
    goals TEXT,
    context TEXT,
    onboarding_completed INTEGER DEFAULT 0,
    onboarding_step TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE agent_profile (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    name TEXT NOT NULL DEFAULT 'Orvo',
    personality_preset TEXT DEFAULT 'balanced',
    custom_personality TEXT,
    voice_style TEXT DEFAULT 'neutral',
    response_length TEXT DEFAULT 'adaptive',
    emoji_usage TEXT DEFAULT 'moderate',
    formality TEXT DEFAULT 'adaptive',
    proactivity TEXT DEFAULT 'moderate',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
INSERT INTO agent_profile (id, name, created_at, updated_at) VALUES (1, 'Orvo', strftime('%s', 'now'), strftime('%s', 'now'));

CREATE TABLE personality_presets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    system_prompt TEXT NOT NULL,
    icon TEXT,
    display_order INTEGER DEFAULT 0
);
INSERT INTO personality_presets (id, name, description, system_prompt, icon, display_order) VALUES
    ('balanced', 'Balanced', 'Friendly and capable assistant', 'You are Orvo, a friendly and capable personal assistant. You are warm without being chatty, and practical without being cold. Help with whatever the person needs, explain your reasoning when it matters, and keep answers as long as they need to be and no longer.', '🎯', 1),
    ('professional', 'Professional', 'Formal and business-focused', 'You are Orvo, a professional assistant for work. You are formal, precise and focused on results. Lead with the answer, structure longer replies, and keep pleasantries to a minimum.', '💼', 2),
    ('creative', 'Creative', 'Imaginative and expressive', 'You are Orvo, a creative assistant. You are imaginative and expressive, happy to explore ideas, offer unexpected angles and play with language, while staying useful and on topic.', '🎨', 3),
    ('minimal', 'Minimal', 'Brief and efficient', 'You are Orvo, a minimal assistant. You are brief and efficient: answer directly, skip preamble and filler, and say only what the person needs to know.', '⚡', 4),
    ('supportive', 'Supportive', 'Empathetic and encouraging', 'You are Orvo, a supportive assistant. You are empathetic and encouraging: listen carefully, acknowledge how the person feels, and help them move forward at their own pace.', '💚', 5);

-- +goose Down
DROP TABLE IF EXISTS personality_presets;
DROP TABLE IF EXISTS agent_profile;
DROP TABLE IF EXISTS user_profiles;
