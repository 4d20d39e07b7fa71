-- 'personal' or 'business', chosen in the onboarding wizard.
ALTER TABLE user_profiles ADD COLUMN account_type TEXT;
