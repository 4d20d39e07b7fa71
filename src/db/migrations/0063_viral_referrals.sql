-- +goose Up
-- Referral rewards paid in model tokens. Tables that a foreign key names
-- come before the tables that name them.
CREATE TABLE IF NOT EXISTS referral_codes (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
    code TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_referral_codes_user_id ON referral_codes(user_id);
CREATE INDEX IF NOT EXISTS idx_referral_codes_code ON referral_codes(code);

CREATE TABLE IF NOT EXISTS referral_signups (
    id TEXT PRIMARY KEY,
    referrer_user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    referee_user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
    referee_email TEXT,
    referral_code TEXT NOT NULL REFERENCES referral_codes(code),
    referrer_tokens_awarded INTEGER NOT NULL DEFAULT 3000000,
    referee_tokens_awarded INTEGER NOT NULL DEFAULT 1000000,
    tokens_expire_at INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending', -- pending, signed_up, activated, expired
    activated_at INTEGER,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_referral_signups_referrer ON referral_signups(referrer_user_id);
CREATE INDEX IF NOT EXISTS idx_referral_signups_referee ON referral_signups(referee_user_id);
CREATE INDEX IF NOT EXISTS idx_referral_signups_email ON referral_signups(referee_email);
CREATE INDEX IF NOT EXISTS idx_referral_signups_status ON referral_signups(status);
CREATE INDEX IF NOT EXISTS idx_referral_signups_expires ON referral_signups(tokens_expire_at);

CREATE TABLE IF NOT EXISTS token_balances (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    balance INTEGER NOT NULL DEFAULT 0,
    total_earned INTEGER NOT NULL DEFAULT 0,
    total_used INTEGER NOT NULL DEFAULT 0,
    expires_at INTEGER,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_token_balances_user_id ON token_balances(user_id);
CREATE INDEX IF NOT EXISTS idx_token_balances_expires ON token_balances(expires_at);

CREATE TABLE IF NOT EXISTS token_transactions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    amount INTEGER NOT NULL,
    type TEXT NOT NULL, -- referral_reward, referral_bonus, usage, expiry
    referral_signup_id TEXT REFERENCES referral_signups(id),
    description TEXT,
    balance_after INTEGER NOT NULL,
    expires_at INTEGER,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_token_transactions_user_id ON token_transactions(user_id);
CREATE INDEX IF NOT EXISTS idx_token_transactions_type ON token_transactions(type);
CREATE INDEX IF NOT EXISTS idx_token_transactions_created ON token_transactions(created_at);

CREATE TABLE IF NOT EXISTS referral_leaderboard (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    user_name TEXT NOT NULL,
    total_referrals INTEGER NOT NULL DEFAULT 0,
    activated_referrals INTEGER NOT NULL DEFAULT 0,
    total_tokens_earned INTEGER NOT NULL DEFAULT 0,
    rank INTEGER,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_referral_leaderboard_rank ON referral_leaderboard(rank);
CREATE INDEX IF NOT EXISTS idx_referral_leaderboard_referrals ON referral_leaderboard(total_referrals DESC);

-- +goose Down
DROP TABLE IF EXISTS referral_leaderboard;
DROP TABLE IF EXISTS token_transactions;
DROP TABLE IF EXISTS token_balances;
DROP TABLE IF EXISTS referral_signups;
DROP TABLE IF EXISTS referral_codes;
